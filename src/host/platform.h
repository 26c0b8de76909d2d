#pragma once
#include <filesystem>
#include <string>

namespace orvane {

// Path of the running program file.
std::filesystem::path program_file();
// Moves a file or folder to the user's trash (recoverable, unlike a delete).
bool move_to_trash(const std::filesystem::path& item);
// Replaces the current process by a new run of the program after a delay.
[[noreturn]] void restart_process(int delay_seconds, char** argv);
// True when a desktop display is available for a window.
bool has_display();
// A server edition of the system (Windows Server; elsewhere a machine without a display).
bool is_server_edition();
// Starts a helper program in its own folder, without arguments and without
// any of this process's handles (the listening socket stays ours); does not
// wait for it. False when it could not be started.
bool start_program(const std::filesystem::path& file);

}  // namespace orvane

namespace orvane {
// Text of the Windows restart batch file: waits delay seconds (2 when not
// positive), starts the program, deletes itself.
std::string restart_batch_text(int delay_seconds, const std::string& program_path);
}  // namespace orvane
