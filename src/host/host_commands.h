#pragma once
#include <iosfwd>

namespace orvane {

class Console;
class HostActions;

// The console's names for the owner's commands: status, open, port, config,
// proxy, update, reset, import, jobs, restart (help and quit are the console's own).
void register_host_commands(Console& console, HostActions& actions);

// "update": checks the version page and, when newer, downloads, verifies and
// replaces the program, writing its progress; robot: the robot helper instead.
void run_update_command(HostActions& actions, bool robot, std::ostream& out);

}  // namespace orvane
