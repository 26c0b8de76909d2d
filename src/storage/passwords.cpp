#include "storage/passwords.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "storage/database.h"
#include "util/worker_threads.h"

namespace orvane {

namespace {

constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = 19 * 1024 * 1024;
constexpr int kDefaultThreads = 2;
constexpr int kDefaultQueueLimit = 32;

std::atomic<int> configured_threads{kDefaultThreads};
std::atomic<int> configured_queue_limit{kDefaultQueueLimit};

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Each argon2 call holds its whole memory cost until it returns; running them
// on a fixed number of threads caps what a burst of logins can allocate.
class HashPool {
 public:
  HashPool(int threads, std::size_t queue_limit)
      : waiting_limit_(std::min<std::size_t>(queue_limit, 2 * static_cast<std::size_t>(threads))),
        threads_({.name = "密码哈希失败", .threads = threads, .max_waiting = queue_limit, .finish_waiting = true}) {
    threads_.start();
  }

  // Waits for room in the queue, then for the result.
  template <typename Result>
  Result run(std::function<Result()> job) {
    // Shared with the worker, which may still be leaving the task when the
    // caller already has its result.
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    std::future<Result> result = task->get_future();
    if (!threads_.post_waiting([task] { (*task)(); })) return Result{};  // stopped at exit
    return result.get();
  }

  // For callers that must not wait for room (request workers): refused at
  // once when twice as many jobs wait as there are threads, so only a few
  // workers ever wait for a hash and the rest keep answering other requests.
  template <typename Result>
  std::optional<Result> try_run(std::function<Result()> job) {
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    std::future<Result> result = task->get_future();
    if (!threads_.post([task] { (*task)(); }, waiting_limit_)) return std::nullopt;
    return result.get();
  }

 private:
  const std::size_t waiting_limit_;
  WorkerThreads threads_;  // runs what waits at the stop
};

HashPool& hash_pool() {
  static HashPool pool(configured_threads.load(), static_cast<std::size_t>(configured_queue_limit.load()));
  return pool;
}

std::string hash_now(std::string_view password) {
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), kOpsLimit, kMemLimit) != 0) return {};
  return hash;
}

}  // namespace

void configure_password_pool(int threads, int queue_limit) {
  configured_threads = threads > 0 ? threads : kDefaultThreads;
  configured_queue_limit = queue_limit > 0 ? queue_limit : kDefaultQueueLimit;
}

std::string hash_password(std::string_view password) {
  if (!sodium_ready()) return {};
  return hash_pool().run<std::string>([password] { return hash_now(password); });
}

std::optional<std::string> try_hash_password(std::string_view password) {
  if (!sodium_ready()) return std::string();
  return hash_pool().try_run<std::string>([password] { return hash_now(password); });
}

std::optional<bool> try_verify_password(std::string_view hash, std::string_view password) {
  if (!is_password_hash(hash) || hash.size() >= crypto_pwhash_STRBYTES || !sodium_ready()) return false;
  std::string encoded(hash);
  return hash_pool().try_run<bool>([&encoded, password] {
    return crypto_pwhash_str_verify(encoded.c_str(), password.data(), password.size()) == 0;
  });
}

bool is_password_hash(std::string_view text) {
  return text.starts_with("$argon2id$") || text.starts_with("$argon2i$");
}

bool verify_password(std::string_view hash, std::string_view password) {
  if (!is_password_hash(hash) || hash.size() >= crypto_pwhash_STRBYTES || !sodium_ready()) return false;
  std::string encoded(hash);  // libsodium wants a terminated string
  return hash_pool().run<bool>([&encoded, password] {
    return crypto_pwhash_str_verify(encoded.c_str(), password.data(), password.size()) == 0;
  });
}

bool password_needs_rehash(std::string_view hash) {
  if (!is_password_hash(hash) || hash.size() >= crypto_pwhash_STRBYTES || !sodium_ready()) return false;
  std::string encoded(hash);
  return crypto_pwhash_str_needs_rehash(encoded.c_str(), kOpsLimit, kMemLimit) != 0;
}

int hash_plain_passwords(Database& db) {
  auto rows = db.query("SELECT id, password FROM user");
  if (!rows) return -1;
  int changed = 0;
  for (const auto& row : *rows) {
    const auto& password = row["password"];
    if (!password.is_string()) continue;
    const auto& text = password.get_ref<const std::string&>();
    if (text.empty() || is_password_hash(text)) continue;
    std::string hash = hash_password(text);
    if (hash.empty()) continue;
    // Only when the row still holds the text we hashed.
    if (db.execute_changes("UPDATE user SET password=? WHERE id=? AND password=?", {hash, row["id"], text}) > 0)
      ++changed;
  }
  return changed;
}

}  // namespace orvane
