/*
 * Splits each input line into a command name and an argument and runs the match. Built-in names
 * are tested before the registered ones, so a registered "status" would not be reached. run()
 * keeps its stream in input_, which lets a command that calls ask() take its answer from the line
 * after its own. A false from execute() ends the loop.
 */
#include "host/console.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define STDIN_FILENO 0
#else
#include <unistd.h>
#endif

#include <iostream>
#include <sstream>

#include "util/strings.h"

namespace orvane {

void Console::add_command(const std::string& name, const std::string& help, Command command) {
  commands_.push_back({name, help, std::move(command)});
}

bool Console::execute(const std::string& raw, std::ostream& out) {
  const std::string line = trim(raw);
  if (line.empty()) return true;
  const auto space = line.find(' ');
  const std::string name = line.substr(0, space);
  // The argument is all that follows the first space, inner spaces kept: "config 端口 8080" gives
  // "端口 8080".
  const std::string argument = space == std::string::npos ? "" : trim(line.substr(space + 1));
  if (name == "quit" || name == "exit") return false;
  if (name == "help") {
    out << "help            这份说明\nstatus          端口、环境、网站与外网地址\nquit            保存数据并退出\n"
           "debug on|off    DEBUG 请求日志（写入 DEBUG.txt）\n";
    // Pads names to 16 bytes: "port" gets 12 spaces, a longer name gets one.
    for (const auto& c : commands_) out << c.name << std::string(c.name.size() < 16 ? 16 - c.name.size() : 1, ' ')
                                        << c.help << "\n";
    return true;
  }
  if (name == "status") {
    if (status_) out << status_();
    return true;
  }
  if (name == "debug") {
    // Anything but exactly "on", even no argument, switches off.
    const bool on = argument == "on";
    if (debug_switch_) debug_switch_(on);
    out << "DEBUG " << (on ? "on" : "off") << "\n";
    return true;
  }
  for (const auto& c : commands_) {
    if (c.name == name) {
      c.command(argument, out);
      return true;
    }
  }
  out << "未知命令：" << name << "（输入 help 查看命令）\n";
  return true;
}

bool Console::ask(const std::string& question, std::ostream& out) {
  out << question << " (y/N)" << std::endl;
  std::string answer;
  // Before run() there is no stream to read, which counts as No.
  if (!input_ || !std::getline(*input_, answer)) return false;
  answer = to_lower(trim(answer));
  return answer == "y" || answer == "yes" || answer == "是";
}

bool Console::run(std::istream& in, std::ostream& out) {
  input_ = &in;
  std::string line;
  while (std::getline(in, line)) {
    if (!execute(line, out)) return true;
    out.flush();
  }
  return false;
}

bool Console::confirm(const std::string& question) {
  std::cout << question << " (y/N) " << std::flush;
  // Tested before reading, so redirected input is neither waited for nor used up as an answer.
  if (!isatty(STDIN_FILENO)) {
    std::cout << "N\n";
    return false;
  }
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  answer = to_lower(trim(answer));
  return answer == "y" || answer == "yes" || answer == "是";
}

}  // namespace orvane
