/*
 * Gives the host its Windows side: finding the running executable, sending items to the recycle
 * bin, starting another program and restarting this one. The functions share no state and report
 * failure through an empty path or false. restart_process is the exception: it hands over to a
 * hidden batch file and does not return.
 */
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <versionhelpers.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "host/platform.h"
#include "util/encoding.h"

namespace orvane {
namespace fs = std::filesystem;

fs::path program_file() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return n ? fs::path(std::wstring(buffer, n)) : fs::path();
}

bool move_to_trash(const fs::path& item) {
  std::wstring from = item.wstring();
  from.push_back(L'\0');  // the list ends with two NULs
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  return SHFileOperationW(&op) == 0;
}

void restart_process(int delay_seconds, char**) {
  fs::path self = program_file();
  wchar_t short_path[MAX_PATH];
  DWORD n = GetShortPathNameW(self.c_str(), short_path, MAX_PATH);
  fs::path chosen = n ? fs::path(std::wstring(short_path, n)) : self;
  fs::path batch = self.parent_path() / "Restart.bat";
  // The temporary stream is flushed and closed when this statement ends, so the batch is no longer
  // open when ShellExecuteW starts it.
  std::ofstream(batch, std::ios::binary) << utf8_to_gbk(restart_batch_text(delay_seconds, chosen.u8string()));
  ShellExecuteW(nullptr, L"open", batch.c_str(), nullptr, self.parent_path().c_str(), SW_HIDE);
  // _Exit runs no destructors or atexit handlers, so data still in memory must be saved before a
  // restart is requested.
  std::_Exit(0);
}

bool has_display() { return true; }

bool is_server_edition() { return IsWindowsServer(); }

bool start_program(const fs::path& file) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, hence a writable string; the quotes keep a
  // path with spaces in one piece.
  std::wstring command = L"\"" + file.wstring() + L"\"";
  const std::wstring folder = file.parent_path().wstring();
  // No handle of ours is inherited: the helper must not hold the listening socket.
  if (!CreateProcessW(file.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace orvane
#endif  // _WIN32
