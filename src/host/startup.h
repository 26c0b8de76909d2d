#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "storage/data_paths.h"

namespace orvane {

class IniFile;
struct ShopStorage;

// Asks the console (or window) a Yes/No question that guards data.
using ConfirmFn = std::function<bool(const std::string& question)>;

// The DataRoot paths (run_dir/Data unless data_root is given).
DataPaths compute_paths(const std::filesystem::path& run_dir, const std::filesystem::path& data_root);
// Start-up before the server: folders, emptied tmp, pending import/reset.
void prepare_data_root(const DataPaths& paths, IniFile& config_ini, const ConfirmFn& confirm);
void apply_pending_data_actions(const DataPaths& paths, IniFile& config_ini, const ConfirmFn& confirm);
// Extracts the embedded archives where needed (progress lines in the log).
// Returns true when nothing had to be extracted.
bool prepare_site(const DataPaths& paths, const IniFile& config_ini);
// Schedules the import of an old installation (path of its program file).
// Returns the message shown to the user ("" when the path was ignored).
std::string import_old_data(const std::filesystem::path& old_program, IniFile& config_ini, const ConfirmFn& confirm,
                            bool& restart_needed);
// Saves SessionList, PayConf, WebConf and today's visit count.
void save_stores(ShopStorage& storage);

}  // namespace orvane

namespace orvane {
// Remembers the command line so a restart can run the program again.
void remember_command_line(char** argv);
// A port given on the command line (--port) is replaced by this one at the next restart.
void restart_on_port(int port);
// Starts the program again after the delay (2 s when not positive). Callers
// stop the server and save the stores first where they should.
[[noreturn]] void restart_program(int delay_seconds);
}  // namespace orvane
