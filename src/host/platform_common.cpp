/*
 * Builds batch text in which ping serves as the timer and the empty quotes are start's window
 * title.
 */
#include "host/platform.h"

namespace orvane {

std::string restart_batch_text(int delay_seconds, const std::string& program_path) {
  const int delay = delay_seconds > 0 ? delay_seconds : 2;
  return "@echo off \r\n@ping 127.0.0.1 -n " + std::to_string(delay) + " >nul\r\nstart \"\" \"" + program_path +
         "\"\r\ndel Restart.bat";
}

}  // namespace orvane
