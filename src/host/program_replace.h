#pragma once
// Replacing the running program by a downloaded one, and undoing it when the
// new one does not come up. The new file sits in the program's folder, so the
// rename is atomic; the old program stays beside it as "<name>.old".
#include <cstdint>
#include <filesystem>
#include <string>

namespace orvane {

constexpr std::int64_t kUpdateStartSeconds = 60;

std::filesystem::path update_backup_of(const std::filesystem::path& program);
std::filesystem::path update_note_of(const std::filesystem::path& program);

// "" on success, else why nothing was replaced.
std::string replace_program_file(const std::filesystem::path& program, const std::filesystem::path& new_file,
                                 std::int64_t now);
// Run first at every start: when a replacement's note is older than a minute
// (the new program never confirmed its start), the backup goes back in place.
// True when it did; the caller then starts the restored program.
bool roll_back_failed_update(const std::filesystem::path& program, std::int64_t now);
// The new program is serving: the note goes, the backup stays.
void confirm_update_started(const std::filesystem::path& program);

}  // namespace orvane
