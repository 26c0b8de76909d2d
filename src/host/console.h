#pragma once
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace orvane {

// Headless host: commands from standard input.
//   help, status, quit, debug on|off (+ the host's commands, host_commands.h)
class Console {
 public:
  using Command = std::function<void(const std::string& argument, std::ostream& out)>;
  // What "status" prints and what "debug on|off" switches.
  void set_status(std::function<std::string()> status) { status_ = std::move(status); }
  void set_debug_switch(std::function<void(bool)> debug_switch) { debug_switch_ = std::move(debug_switch); }
  void add_command(const std::string& name, const std::string& help, Command command);
  // Runs one line; returns false for "quit".
  bool execute(const std::string& line, std::ostream& out);
  // Reads lines until quit (returns true) or end of input (returns false).
  bool run(std::istream& in, std::ostream& out);
  // A Yes/No question that guards data: answered on the console when it is
  // interactive, otherwise No.
  bool confirm(const std::string& question);
  // A Yes/No question asked by a command: the answer is the next line of the
  // input the console is reading (No at its end).
  bool ask(const std::string& question, std::ostream& out);

 private:
  struct Entry {
    std::string name, help;
    Command command;
  };
  std::vector<Entry> commands_;
  std::function<std::string()> status_;
  std::function<void(bool)> debug_switch_;
  std::istream* input_ = nullptr;
};

}  // namespace orvane
