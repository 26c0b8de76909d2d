/*
 * Counts requests per client and page views in memory, and in the shared form merges them with
 * other instances through two tables. There a request enters counts_, moves to syncing_ while sync
 * writes it, and comes back as part of the totals in shared_; local adds up all three. A
 * background thread calls sync about once a second, and the destructor calls it a last time.
 * sync_mutex_ admits one sync at a time, while mutex_ guards the maps and is not held during
 * database work, so requests need not wait for it.
 */
#include "storage/visit_counters.h"

#include <chrono>
#include <exception>
#include <vector>

#include "storage/database.h"
#include "util/clock.h"
#include "util/log.h"

namespace orvane {
namespace {

// The pause runs from the end of one sync to the start of the next, so a slow database stretches
// the interval.
constexpr auto kSyncEvery = std::chrono::seconds(1);
// A PostgreSQL array literal of texts: every element quoted.
std::string text_array(const std::vector<std::string>& items) {
  // The items a"b and c become {"a\"b","c"}. Inside quotes, commas, braces and the word NULL are
  // plain text to PostgreSQL.
  std::string out = "{";
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : item) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

std::int64_t minute_of(std::int64_t now) { return now / 60; }
// The start of the day in seconds, which is the key of its row: 90000 gives 86400.
std::int64_t day_of(std::int64_t now) { return now - now % 86400; }

}  // namespace

bool VisitCounters::admit(const std::string& client, std::int64_t max) {
  std::lock_guard lock(mutex_);
  auto& n = counts_[client];
  // A max of 5 or less means no limit, though requests are still counted. With max 10 the eleventh
  // request is refused, and refusals do not raise the count.
  if (max > 5 && n >= max) return false;
  ++n;
  return true;
}

void VisitCounters::clear() {
  std::lock_guard lock(mutex_);
  counts_.clear();
}

std::int64_t VisitCounters::count(const std::string& client) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(client);
  return it == counts_.end() ? 0 : it->second;
}

SharedVisitCounters::SharedVisitCounters(Database& db) : db_(db) {
  thread_ = std::thread([this] {
    std::unique_lock lock(stop_mutex_);
    while (!stop_cv_.wait_for(lock, kSyncEvery, [this] { return stopping_; })) {
      // Released during the sync so that the destructor can set stopping_ without waiting for the
      // database.
      lock.unlock();
      sync();
      lock.lock();
    }
  });
}

SharedVisitCounters::~SharedVisitCounters() {
  {
    // Set under the lock, or the notification could fall between the thread's test of stopping_
    // and its sleep.
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  sync();  // the last second's views
}

// The caller must hold mutex_. With 3 counted since the last sync, 2 being written and a total of
// 40 read back, the result is 45.
std::int64_t SharedVisitCounters::local(const std::string& client) const {
  std::int64_t n = 0;
  for (const auto* map : {&counts_, &syncing_, &shared_})
    if (auto it = map->find(client); it != map->end()) n += it->second;
  return n;
}

bool SharedVisitCounters::admit(const std::string& client, std::int64_t max) {
  std::lock_guard lock(mutex_);
  if (max > 5 && local(client) >= max) return false;
  ++counts_[client];
  return true;
}

std::int64_t SharedVisitCounters::count(const std::string& client) const {
  std::lock_guard lock(mutex_);
  return local(client);
}

// Leaves the maps in memory alone, since counts_ may hold requests that are not in the table yet.
void SharedVisitCounters::clear() {
  // The minute is the clock's; what remains is dropping the rows of minutes past.
  try {
    auto conn = db_.acquire();
    conn->execute("DELETE FROM visit_count WHERE minute < ?", {minute_of(current_time())});
  } catch (const std::exception& e) {
    log_error(std::string("访问计数清理失败：") + e.what());
  }
}

std::int64_t SharedVisitCounters::page_views() const {
  return shared_views_.load() + page_views_.load();
}

std::int64_t SharedVisitCounters::page_views_of_ended_day(std::int64_t day_start) {
  sync();
  try {
    auto conn = db_.acquire();
    // Rows are keyed by the start of their day, so a day_start of 172800 reads the row 86400.
    auto row = conn->first_row("SELECT views FROM page_view_day WHERE day = ?", {day_start - 86400});
    return row ? (*row)["views"].get<std::int64_t>() : 0;
  } catch (const std::exception& e) {
    log_error(std::string("访问量读取失败：") + e.what());
    return 0;
  }
}

void SharedVisitCounters::page_views_recorded(std::int64_t) {
  // Each day has its own row; rows older than a month go.
  try {
    auto conn = db_.acquire();
    // The condition also covers rows that an earlier failed call left behind.
    conn->execute("DELETE FROM page_view_day WHERE day < ?", {day_of(current_time()) - 31 * 86400});
  } catch (const std::exception&) {
  }
}

void SharedVisitCounters::sync() {
  std::lock_guard sync_lock(sync_mutex_);
  const std::int64_t now = current_time();
  const std::int64_t minute = minute_of(now);
  {
    std::lock_guard lock(mutex_);
    // The previous sync left syncing_ empty, so the swap hands the batch over without copying.
    // local still counts it there while it is being written.
    syncing_.swap(counts_);
    counts_.clear();
  }
  // Taking and zeroing in one atomic step keeps a view added at the same moment for the next sync.
  const std::int64_t views = page_views_.exchange(0);
  bool hits_added = false;
  bool views_added = views == 0;
  std::unordered_map<std::string, std::int64_t> totals;
  std::int64_t day_views = -1;
  try {
    auto conn = db_.acquire();
    // An empty batch has nothing to write and counts as added, so the totals read below still
    // replace shared_.
    hits_added = true;
    if (!syncing_.empty()) {
      // One statement whatever the number of clients (PostgreSQL only: arrays).
      std::vector<std::string> clients;
      std::string hits = "{";
      // Both arrays are filled in one pass because unnest pairs them by position: {"a","b"} and
      // {3,1} give the rows a 3 and b 1.
      for (const auto& [client, n] : syncing_) {
        clients.push_back(client);
        hits += (hits.size() > 1 ? "," : "") + std::to_string(n);
      }
      hits += "}";
      hits_added = conn->execute(
          "INSERT INTO visit_count (minute, client, hits) SELECT ?::bigint, c, h FROM unnest(?::text[], ?::bigint[]) AS t(c, h) "
          "ON CONFLICT (minute, client) DO UPDATE SET hits = visit_count.hits + excluded.hits",
          {minute, text_array(clients), hits});
      if (!hits_added) log_error("访问计数同步失败：" + conn->last_error());
    }
    if (views > 0)
      views_added = conn->execute(
          "INSERT INTO page_view_day (day, views) VALUES (?, ?) ON CONFLICT (day) DO UPDATE SET "
          "views = page_view_day.views + excluded.views",
          {day_of(now), views});
    // Read after the write, so the totals include this instance's own batch.
    if (auto found = conn->query("SELECT client, hits FROM visit_count WHERE minute = ?", {minute}))
      for (const auto& row : *found) totals[row["client"].get<std::string>()] = row["hits"].get<std::int64_t>();
    if (auto row = conn->first_row("SELECT views FROM page_view_day WHERE day = ?", {day_of(now)}))
      day_views = (*row)["views"].get<std::int64_t>();
  } catch (const std::exception& e) {
    log_error(std::string("访问计数同步失败：") + e.what());
  }
  // What could not be added is counted again at the next sync.
  if (!views_added) page_views_.fetch_add(views);
  if (day_views >= 0) shared_views_.store(day_views);
  std::lock_guard lock(mutex_);
  // Requests may have arrived meanwhile, so a failed batch is added to counts_: 4 returned and 2
  // new make 6. Merging and clearing syncing_ under one lock keeps local from seeing a batch twice
  // or not at all.
  if (!hits_added)
    for (const auto& [client, n] : syncing_) counts_[client] += n;
  else
    shared_ = std::move(totals);
  syncing_.clear();
}

}  // namespace orvane
