#pragma once
#include <functional>
#include <istream>
#include <ostream>
#include <string>

namespace orvane {

// Headless host: commands from standard input.
//   help, status, quit, debug on|off (+ commands added by other modules)
class Console {
 public:
  using Command = std::function<void(const std::string& argument, std::ostream& out)>;
  static Console& instance();
  void add_command(const std::string& name, const std::string& help, Command command);
  // Runs one line; returns false for "quit".
  bool execute(const std::string& line, std::ostream& out);
  // Reads lines until quit (returns true) or end of input (returns false).
  bool run(std::istream& in, std::ostream& out);
  // A Yes/No question that guards data: answered on the console when it is
  // interactive, otherwise No.
  bool confirm(const std::string& question);

 private:
  struct Entry {
    std::string name, help;
    Command command;
  };
  std::vector<Entry> commands_;
};

std::string status_text();

}  // namespace orvane
