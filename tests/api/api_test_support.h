#pragma once
// Starts the real program on a temporary data folder and talks to it over HTTP.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "util/json.h"

namespace orvane::test {

using Json = orvane::Json;

struct HttpReply {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  Json json() const { return Json::parse(body, nullptr, false); }
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpCall {
  std::string method = "GET";
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  bool follow_redirects = false;
  std::string local_address;  // source address to connect from ("" = any)
};

HttpReply http(const std::string& url, const HttpCall& call = {});

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The shop program running headless on a data folder.
class Shop {
 public:
  explicit Shop(std::filesystem::path data_dir, int port = 0);
  ~Shop();
  bool start(int wait_seconds = 60);  // waits until it answers HTTP
  bool launch();                      // starts the process without waiting
  // Sends "quit" and waits for the exit code (-1 on timeout, then killed).
  int stop(int wait_seconds = 10);
  void command(const std::string& line);  // one console line
  // Sends a signal and waits for the exit code like stop().
  int signal_and_wait(int sig, int wait_seconds = 10);
  std::string output() const;             // everything it printed so far
  bool running() const { return pid_ > 0; }

  std::string url(const std::string& path) const;
  HttpReply get(const std::string& path, const std::vector<std::string>& headers = {}) const;
  // POSTs params as JSON; the reply parsed as JSON (null when not JSON).
  Json api(const std::string& path, const Json& params = Json::object(), const std::string& token = {}) const;
  HttpReply post(const std::string& path, const Json& params, const std::vector<std::string>& headers = {}) const;

  // Logs in and returns the token ("" on failure).
  std::string login(const std::string& user, const std::string& password, bool as_admin = false) const;
  std::string admin_token() const { return login("owner519", "owner519", true); }

  const std::filesystem::path& data_dir() const { return data_dir_; }
  int port() const { return port_; }
  // Runs this program file instead of the build's (a copy that may be replaced).
  void set_program(std::filesystem::path program) { program_ = std::move(program); }
  // Without --headless: the window, when a display and the window's library are there.
  void set_headless(bool headless) { headless_ = headless; }

 private:
  std::filesystem::path program_ = ORVANE_BINARY;
  // The PostgreSQL pass: a database of its own, named in the folder's 配置.conf.
  void use_postgres();
  bool headless_ = true;
  std::filesystem::path data_dir_;
  std::filesystem::path log_file_;
  int port_;
  bool port_chosen_;  // by the test: a start never moves to another port
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

// PostgreSQL pass only: another instance of the program on first's
// database, from a data folder of its own (its 配置.conf names first's
// database; its site settings are a copy of first's). Started; nullptr when
// it would not start.
std::unique_ptr<Shop> start_second_instance(const Shop& first, const std::filesystem::path& data_dir);

// Sets one item of a data folder's 配置.conf, starting from the shipped file
// when the folder has none yet.
void set_config_item(const std::filesystem::path& data_dir, const std::string& name, const std::string& value);

// Another instance of first's shop (started once already): a data folder of
// its own whose 配置.conf is a copy of first's, so on PostgreSQL both use one
// database. Not started.
std::unique_ptr<Shop> second_instance(const Shop& first, const std::filesystem::path& data_dir);

// A started shop on its own temporary folder, for tests that need one.
struct ShopFixture {
  TempDir dir;
  Shop shop{dir.path() / "Data"};
  ShopFixture();
};

// One shop for a whole test suite (every test makes its own rows), with the
// administrator's token (logged in on first use) and its database file.
class SharedShopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static Shop& shop();
  static std::filesystem::path db();
  static const std::string& admin_token();
  static Json admin(const std::string& path, const Json& params = Json::object());
  static void exec(const std::string& sql);
  static std::int64_t scalar(const std::string& sql);

 private:
  static std::unique_ptr<ShopFixture> fixture_;
  static std::string admin_token_;
};

// True on the PostgreSQL pass of the API tests: every shop keeps its data in
// a PostgreSQL database of its own, which the sql_* helpers below reach
// through the shop's data.db path.
bool on_postgres();
// On that pass: an empty database of its own, as a connection string.
std::string fresh_postgres_database();

// A second instance's data folder on first's database: its 配置.conf names
// first's 数据库类型 and PostgreSQL连接 (first must have started).
void share_database(const Shop& first, const std::filesystem::path& data_dir);

// Direct access to the shop's database file (statements are test-written).
void sql_exec(const std::filesystem::path& db_file, const std::string& sql);
std::int64_t sql_scalar(const std::filesystem::path& db_file, const std::string& sql);  // -1 when no row
// Rows as text lines, columns joined by "|", NULL written as "NULL".
std::string sql_text(const std::filesystem::path& db_file, const std::string& sql);
Json sql_rows(const std::filesystem::path& db_file, const std::string& sql);
std::filesystem::path shop_db(const Shop& shop);
// Makes inserts into table fail while the condition (on NEW) holds, until
// allow_inserts: a write the shop cannot complete.
void refuse_inserts(const std::filesystem::path& db_file, const std::string& table, const std::string& condition);
void allow_inserts(const std::filesystem::path& db_file, const std::string& table);
// Inserts one row, its values bound, and returns the new id (-1 on failure).
std::int64_t insert_row(const std::filesystem::path& db_file, const std::string& table, const Json& fields);

// A registered user with a balance (cents) and an inviter (0: none), logged
// in; id 0 and an empty token on failure.
struct Buyer {
  std::int64_t id = 0;
  std::string name;
  std::string token;
};
Buyer make_buyer(const Shop& shop, const std::string& name, std::int64_t money, std::int64_t inviter = 0);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& bytes);

// A settings document of a started shop ("WebConf", "PayConf"): the data
// folder's file, or on the PostgreSQL pass the row every instance shares.
Json settings_document(const Shop& shop, const std::string& name);
// Merges changes into it while the shop is stopped (the caller starts it).
void edit_settings_document(const Shop& shop, const std::string& name, const Json& changes);

}  // namespace orvane::test
