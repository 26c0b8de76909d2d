#pragma once
// The desktop window: the status lines, the front and back-end buttons, the
// pop-up menu with the owner's commands, the floating widget and the update
// window. It owns the main thread and reaches the shop only through
// HostActions, HostStatus and ProgramUpdate, which are safe to call from it.
#include <functional>
#include <string>

namespace orvane {

class HostActions;
class HostStatus;
class ProgramUpdate;

struct WindowSetup {
  HostActions& actions;
  HostStatus& status;
  ProgramUpdate& update;
  std::function<std::string()> site_title;  // WebConf "title"
  std::function<void()> save_stores;
  std::function<void(bool)> debug_switch;  // the DEBUG request log
  std::function<std::string()> data_folder;
  std::function<std::string(const char* key)> address;  // 帮助站点 and the like
  std::function<bool()> stop_requested;  // by the console or a signal: the window closes
};

// True when the program was built with the window library.
bool window_supported();
// Runs the window until the owner exits; false when no window could be opened.
bool run_main_window(WindowSetup& setup);

}  // namespace orvane
