#include "storage/wal_commit_counter.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane {

namespace {

constexpr std::size_t kHeaderBytes = 48;  // one copy of the wal-index header
constexpr std::size_t kChangeWord = 2;    // iChange: the third 32-bit word

}  // namespace

WalCommitCounter::~WalCommitCounter() { close(); }

#ifdef _WIN32
// Windows keeps the wal-index elsewhere: SQLite is asked instead.
bool WalCommitCounter::open(const std::filesystem::path&) { return false; }
void WalCommitCounter::close() {}
#else
bool WalCommitCounter::open(const std::filesystem::path& database) {
  close();
  const std::filesystem::path shm = database.string() + "-shm";
  const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  void* mapping = MAP_FAILED;
  if (fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) >= kHeaderBytes)
    mapping = mmap(nullptr, kHeaderBytes, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);  // the mapping stays valid without the descriptor
  if (mapping == MAP_FAILED) return false;
  mapping_ = mapping;
  header_ = static_cast<const volatile std::uint32_t*>(mapping);
  return true;
}

void WalCommitCounter::close() {
  if (mapping_ != nullptr) munmap(mapping_, kHeaderBytes);
  mapping_ = nullptr;
  header_ = nullptr;
}
#endif

std::uint32_t WalCommitCounter::value() const { return header_[kChangeWord]; }

}  // namespace orvane
