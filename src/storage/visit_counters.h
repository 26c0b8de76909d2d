#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace orvane {

class Database;

// Requests per client for the rate limit, and the shop's page views. This
// class counts in this process: requests since the last minute job, views
// since the last day job. SharedVisitCounters adds the counts of every
// instance on one PostgreSQL database.
class VisitCounters {
 public:
  virtual ~VisitCounters() = default;

  // Counts the request unless the client already reached max; false = refused.
  virtual bool admit(const std::string& client, std::int64_t max);
  // The minute job: a new minute of requests.
  virtual void clear();
  virtual std::int64_t count(const std::string& client) const;

  void add_page_view() { page_views_.fetch_add(1, std::memory_order_relaxed); }
  // Views of the current day (the dashboard).
  virtual std::int64_t page_views() const { return page_views_.load(); }
  // What the day job stores for the day that ended at day_start, and, once
  // stored, takes off the count.
  virtual std::int64_t page_views_of_ended_day(std::int64_t day_start) { return page_views_.load(); }
  virtual void page_views_recorded(std::int64_t counted) { page_views_.fetch_sub(counted); }
  // The count saved at the last stop (Config.ini), added at start.
  virtual void restore_page_views(std::int64_t saved) { page_views_.fetch_add(saved); }

 protected:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::int64_t> counts_;  // shared form: counted here since the last sync
  std::atomic<std::int64_t> page_views_{0};               // shared form: views not yet added to the day's row
};

// Several instances on one PostgreSQL database. No write per request: each
// instance counts in memory and, once a second, adds its counts to the rows
// of the current clock minute (table visit_count) and its views to the
// day's row (table page_view_day), one statement each on a pooled
// connection (nothing derived from them is cached, so no change notice),
// then reads back the minute's totals. A request is admitted while the last
// read total plus the counts made here since stays under the limit, so a
// client gets at most the limit plus what the other instances admitted
// since their last sync (about one second of its requests to each of them).
// The rate-limit minute is the clock's, the same on every instance.
class SharedVisitCounters final : public VisitCounters {
 public:
  explicit SharedVisitCounters(Database& db);
  ~SharedVisitCounters() override;

  bool admit(const std::string& client, std::int64_t max) override;
  void clear() override;
  std::int64_t count(const std::string& client) const override;
  std::int64_t page_views() const override;
  std::int64_t page_views_of_ended_day(std::int64_t day_start) override;
  void page_views_recorded(std::int64_t) override;
  void restore_page_views(std::int64_t) override {}  // the day's row holds them
  // Adds what was counted here to the shared rows and reads the totals back.
  void sync();

 private:
  std::int64_t local(const std::string& client) const;
  Database& db_;
  std::unordered_map<std::string, std::int64_t> syncing_;  // being added by sync()
  std::unordered_map<std::string, std::int64_t> shared_;   // totals of the minute as last read
  std::atomic<std::int64_t> shared_views_{0};  // the day's row as last read
  std::mutex sync_mutex_;
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread thread_;
};

// The tables of SharedVisitCounters (created by the migrations on PostgreSQL).
inline constexpr const char* kCreateVisitCount = R"(CREATE TABLE IF NOT EXISTS visit_count (
    minute BIGINT NOT NULL,
    client VARCHAR NOT NULL,
    hits   BIGINT NOT NULL,
    PRIMARY KEY (minute, client)
);)";
inline constexpr const char* kCreatePageViewDay = R"(CREATE TABLE IF NOT EXISTS page_view_day (
    day   BIGINT PRIMARY KEY,
    views BIGINT NOT NULL
);)";

}  // namespace orvane
