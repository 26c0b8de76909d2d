#pragma once
// SQLite in WAL mode counts every commit of any connection in the wal-index
// header at the start of the "-shm" file (iChange, bytes 8-11 of the first
// header copy; a documented part of the file format). Reading it from a
// read-only mapping costs one memory load, where "PRAGMA data_version" costs
// a read transaction and its file locks on every call. A torn read is
// harmless: any difference only means "look again".
#include <cstdint>
#include <filesystem>

namespace orvane {

class WalCommitCounter {
 public:
  WalCommitCounter() = default;
  ~WalCommitCounter();
  WalCommitCounter(const WalCommitCounter&) = delete;
  WalCommitCounter& operator=(const WalCommitCounter&) = delete;

  // Maps database's "-shm" file; false when there is none (not in WAL mode,
  // or no connection has it open), and the caller asks SQLite instead.
  bool open(const std::filesystem::path& database);
  bool is_open() const { return header_ != nullptr; }
  void close();
  std::uint32_t value() const;

 private:
  void* mapping_ = nullptr;
  const volatile std::uint32_t* header_ = nullptr;
};

}  // namespace orvane
