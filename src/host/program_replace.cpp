/*
 * Swaps the program file for a new one and can swap it back. A backup and a note holding the time
 * of the swap, both beside the program, carry the state from one process to the next.
 * replace_program_file writes them, confirm_update_started removes the note, and
 * roll_back_failed_update acts on a note that has stayed too long.
 */
#include "host/program_replace.h"

#include "storage/file_io.h"
#include "util/strings.h"

namespace orvane {
namespace fs = std::filesystem;

fs::path update_backup_of(const fs::path& program) { return fs::path(program.string() + ".old"); }
fs::path update_note_of(const fs::path& program) { return fs::path(program.string() + ".update"); }

std::string replace_program_file(const fs::path& program, const fs::path& new_file, std::int64_t now) {
  std::error_code ec;
  if (fs::absolute(new_file, ec).parent_path() != fs::absolute(program, ec).parent_path())
    return "新程序不在程序目录中";
  const fs::path backup = update_backup_of(program);
  fs::copy_file(program, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) return "无法备份当前程序：" + ec.message();
  fs::permissions(new_file, fs::status(program, ec).permissions(), ec);
  // The note must exist before the rename; otherwise a new program that fails at once would leave
  // nothing to trigger the rollback.
  if (!write_file_atomic(update_note_of(program), std::to_string(now))) return "无法写入更新记录";
  fs::rename(new_file, program, ec);
  if (ec) {
    fs::remove(update_note_of(program), ec);
    return "无法替换程序文件：" + ec.message();
  }
  return {};
}

bool roll_back_failed_update(const fs::path& program, std::int64_t now) {
  std::string note;
  if (!read_file_bytes(update_note_of(program), note)) return false;
  // With a note of 1000, a start at 1060 still waits and one at 1061 rolls back.
  if (now - to_int64(trim(note)) <= kUpdateStartSeconds) return false;
  std::error_code ec;
  const fs::path backup = update_backup_of(program);
  if (!fs::exists(backup, ec)) {
    // Without a backup there is nothing to restore, so the note goes and later starts do not try
    // again.
    fs::remove(update_note_of(program), ec);
    return false;
  }
  // A copy, then a rename within the folder: the program file is never missing.
  const fs::path staged(program.string() + ".restore");
  fs::copy_file(backup, staged, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::rename(staged, program, ec);
  if (ec) return false;
  // Removed only after the rename: the failure returns above keep the note, so the next start can
  // retry.
  fs::remove(update_note_of(program), ec);
  return true;
}

void confirm_update_started(const fs::path& program) {
  std::error_code ec;
  fs::remove(update_note_of(program), ec);
}

}  // namespace orvane
