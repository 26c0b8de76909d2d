/*
 * Runs the shop as a child process, talks to it over HTTP and its standard input, and reads or
 * changes its stored data directly. Shop::launch forks the program with its output appended to a
 * log, which Shop::start watches for the console prompt. With ORVANE_TEST_PG set, launch also
 * registers the shop's connection string under the path of its data.db; the SQL and settings
 * helpers look that path up to choose between PostgreSQL and the local files, so they need a
 * launch first. TempDir drops the databases registered below its folder, and SharedShopTest keeps
 * one shop and one admin token per suite.
 */
#include "api_test_support.h"

#include <sqlite3.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>

#include "storage/postgres_connection.h"
#include "storage/postgres_schema.h"

namespace orvane::test {
namespace fs = std::filesystem;

namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning anything but the
// full byte count would make it abort the transfer.
size_t collect_body(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Called once per header line. The status line has no colon and is skipped; "Content-Type:
// text/html\r\n" is stored as content-type with the value text/html. Names are lowercased so that
// lookups don't depend on the server's spelling, and a repeated header keeps its last value.
size_t collect_header(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * n;
}

}  // namespace

// The status is filled in only when the transfer succeeds. After a refused connection or a timeout
// it keeps its initial value, and Shop::start takes 0 to mean that nobody answered.
HttpReply http(const std::string& url, const HttpCall& call) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& h : call.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, call.follow_redirects ? 1L : 0L);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The "host!" prefix makes libcurl read the rest as an address or host name and not as the name
  // of a network interface.
  const std::string local = "host!" + call.local_address;
  if (!call.local_address.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, local.c_str());
  if (call.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer to this data, which is enough here because call outlives the
    // transfer. The explicit size lets a body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
  } else if (call.method == "HEAD") {
    // HEAD needs its own option: with a mere change of the method word libcurl would wait for a
    // body that never comes.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (call.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

namespace {

// The PostgreSQL pass: each shop's data lives in a database of its own in
// the cluster the test run started (ORVANE_TEST_PG names its folder).
std::string postgres_folder() {
  const char* folder = std::getenv("ORVANE_TEST_PG");
  return folder != nullptr ? folder : "";
}

// The conversion through atoi drops the line end of the port file: "5433\n" becomes 5433. dbname
// has to stay the last item, since ~TempDir takes everything after it as the database's name.
std::string postgres_conninfo(const std::string& database) {
  const std::string port = read_file(fs::path(postgres_folder()) / "port");
  return "host=127.0.0.1 port=" + std::to_string(std::atoi(port.c_str())) + " user=orvane dbname=" + database;
}

// Turns a failed connection into an exception that carries the reason, so callers may use the
// result without checking it.
std::unique_ptr<PgConnection> open_postgres(const std::string& conninfo) {
  std::string error;
  auto conn = PgConnection::open(conninfo, &error);
  if (!conn) throw std::runtime_error("PostgreSQL: " + error);
  return conn;
}

// data.db path of a shop's folder -> the connection string of its database.
std::mutex registry_mutex;
// Takes no lock itself: callers hold registry_mutex for as long as they use the map.
std::map<std::string, std::string>& registry() {
  static std::map<std::string, std::string> databases;
  return databases;
}

// Gives an empty string for a path that was never registered, which the helpers below read as "use
// SQLite". Normalising makes /tmp/a/./data.db and /tmp/a/data.db the same key, and works on the
// text alone, so the file need not exist.
std::string registered_database(const fs::path& db_file) {
  std::lock_guard lock(registry_mutex);
  auto found = registry().find(db_file.lexically_normal().string());
  return found == registry().end() ? std::string() : found->second;
}

// The name has to begin a line. From "数据库类型:   PostgreSQL\r\n" it returns "PostgreSQL", without
// the blanks and the line end. A missing item and one with no value both give an empty string.
std::string config_item(const std::string& config, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(config, match, std::regex("(^|\n)" + name + ":[ \t]*([^\r\n]*)"))) return {};
  return match[2].str();
}

// Changes existing lines only; a text without the item comes back as it was. The match swallows
// the line break before the name, so $1 puts it back.
std::string with_config_item(const std::string& config, const std::string& name, const std::string& value) {
  return std::regex_replace(config, std::regex("(^|\n)" + name + ":[ \t]*[^\r\n]*"),
                            "$1" + name + ":                 " + value);
}

// SQLite's text of a value, so checks read the same on both databases.
Json sqlite_like(const Json& value) {
  // SQLite has no boolean type, so true and false are compared as 1 and 0.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_float()) {
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", value.get<double>());
    std::string out = text;
    // A whole number prints without a point, so 2.0 first becomes "2" and gets its ".0" back here.
    // "1e+20" contains an e and stays as it is; the n in the set does the same for nan and inf.
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
  }
  return value;
}

// The few SQLite words the tests' own statements use, in PostgreSQL's.
std::string postgres_test_sql(const std::string& sql) {
  // Each replacement is plain text substitution. instr and strpos take their arguments in the same
  // order, so swapping the name is enough. BY DEFAULT in the identity clause still allows a
  // statement to give its own id, as SQLite does.
  std::string out = quote_reserved_tables(sql);
  out = std::regex_replace(out, std::regex(R"(strftime\('%s',\s*'now'\))"), "CAST(FLOOR(EXTRACT(EPOCH FROM now())) AS BIGINT)");
  out = std::regex_replace(out, std::regex(R"(\binstr\()"), "strpos(");
  out = std::regex_replace(out, std::regex(R"(INTEGER PRIMARY KEY AUTOINCREMENT)", std::regex::icase),
                           "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
  return out;
}

// Needs a registered path, which sql_rows and sql_text check before they call it. Values are
// rewritten in place, so the rows compare like those read from SQLite.
Json postgres_rows(const fs::path& db_file, const std::string& sql) {
  auto conn = open_postgres(registered_database(db_file));
  auto rows = conn->query(postgres_test_sql(sql));
  if (!rows) throw std::runtime_error("sql failed: " + conn->last_error() + "\n" + sql);
  for (auto& row : *rows)
    for (auto& [name, value] : row.items()) value = sqlite_like(value);
  return *rows;
}

}  // namespace

bool on_postgres() { return !postgres_folder().empty(); }

// The process id and a random number keep test processes that run side by side out of each other's
// folders.
TempDir::TempDir() {
  std::random_device rd;
  path_ = fs::temp_directory_path() / ("orvane-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(path_);
}

// Entries leave the registry under the lock, but the databases are dropped after it is released,
// so that other threads don't wait for the server.
TempDir::~TempDir() {
  if (on_postgres()) {
    std::vector<std::string> databases;
    {
      std::lock_guard lock(registry_mutex);
      // The closing slash keeps a folder ending in "-12" from also claiming the databases of one
      // ending in "-123".
      const std::string prefix = path_.lexically_normal().string() + "/";
      for (auto it = registry().begin(); it != registry().end();) {
        if (it->first.rfind(prefix, 0) == 0) {
          // Skips the 7 characters of "dbname=", so "... dbname=shop_41_0" gives "shop_41_0".
          databases.push_back(it->second.substr(it->second.rfind("dbname=") + 7));
          it = registry().erase(it);
        } else {
          ++it;
        }
      }
    }
    // An exception that left the destructor would end the process, so a failed clean-up is
    // ignored. The error_code below serves the same end.
    try {
      if (!databases.empty()) {
        auto admin = open_postgres(postgres_conninfo("postgres"));
        // A database can't be dropped from a connection to itself, hence the connection to
        // postgres. FORCE ends sessions that are still open, and IF EXISTS covers two shops that
        // shared one database and so list it twice.
        for (const auto& name : databases) admin->run_once("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
      }
    } catch (const std::exception&) {
    }
  }
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Shop::Shop(fs::path data_dir, int port)
    : data_dir_(std::move(data_dir)), port_(port > 0 ? port : free_port()), port_chosen_(port > 0) {
  // The log lies beside the data folder, and the port in its name separates shops with the same
  // parent folder. The name is fixed here and stays the same if start() moves to another port.
  log_file_ = data_dir_.parent_path() / ("shop-output-" + std::to_string(port_) + ".log");
}

Shop::~Shop() {
  if (pid_ > 0) stop(5);
}

// Returns true once the prompt is in the log and the shop answers over HTTP. It returns false if
// the process can't be launched, ends early or isn't ready in time. After a timeout the child is
// still running, and stop() or the destructor ends it.
bool Shop::start(int wait_seconds) {
  // The log is appended across restarts: only a prompt printed after this
  // launch says that this run has finished its start-up.
  const std::size_t earlier_output = output().size();
  // Allows up to four launches in all. The deadline is set once, so retries share the waiting
  // time.
  int retries = 3;
  if (!launch()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process has been reaped and its id may be given to another one, so it must not be
      // signalled or waited for again.
      pid_ = -1;
      close(stdin_fd_);
      stdin_fd_ = -1;
      // The free port was taken meanwhile (tests beside this one open
      // thousands of sockets): try another one.
      if (!port_chosen_ && output().find("网站启动失败", earlier_output) != std::string::npos && retries-- > 0) {
        port_ = free_port();
        if (!launch()) return false;
        continue;
      }
      return false;
    }
    // Ready once start-up has finished (the console prompt is printed).
    if (output().find("输入 help 查看命令", earlier_output) != std::string::npos &&
        http(url("/favicon.ico")).status != 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The process id separates test processes and the atomic counter separates calls within one:
// shop_4100_0, then shop_4100_1.
std::string fresh_postgres_database() {
  static std::atomic<int> made{0};
  const std::string name = "shop_" + std::to_string(getpid()) + "_" + std::to_string(made++);
  open_postgres(postgres_conninfo("postgres"))->run_once("CREATE DATABASE " + name);
  return postgres_conninfo(name);
}

// Runs before every launch. A configuration that already names a connection keeps it, so a
// restarted shop finds its data again and a copied configuration leads to the same database. Only
// an empty connection gets a new one.
void Shop::use_postgres() {
  const fs::path config_file = data_dir_ / "配置.conf";
  std::string config = read_file(config_file);
  std::string conninfo = config_item(config, "PostgreSQL连接");
  if (conninfo.empty()) {
    conninfo = fresh_postgres_database();
    // with_config_item can't add lines, so a missing configuration starts from the template.
    if (config.empty()) config = read_file(SOURCE_ROOT "/resources/site/配置.conf");
    config = with_config_item(with_config_item(config, "数据库类型", "PostgreSQL"), "PostgreSQL连接", conninfo);
    write_file(config_file, config);
  }
  std::lock_guard lock(registry_mutex);
  registry()[shop_db(*this).lexically_normal().string()] = conninfo;
}

// Brings up a shop that takes only its database settings and WebConf.json from the first;
// everything else comes from the template. Returns null if a start fails or the stop in between
// does not exit with 0. A failed file copy throws instead.
std::unique_ptr<Shop> start_second_instance(const Shop& first, const fs::path& data_dir) {
  const std::string first_config = read_file(first.data_dir() / "配置.conf");
  std::string config = read_file(SOURCE_ROOT "/resources/site/配置.conf");
  for (const char* item : {"数据库类型", "PostgreSQL连接"})
    config = with_config_item(config, item, config_item(first_config, item));
  fs::create_directories(data_dir);
  write_file(data_dir / "配置.conf", config);
  auto second = std::make_unique<Shop>(data_dir);
  // The first start lays out the folder; the settings are copied over then.
  if (!second->start() || second->stop() != 0) return nullptr;
  // Copied while the second shop is stopped, so the next start begins with the first shop's
  // settings.
  fs::copy_file(first.data_dir() / "数据" / "WebConf.json", data_dir / "数据" / "WebConf.json",
                fs::copy_options::overwrite_existing);
  if (!second->start()) return nullptr;
  return second;
}

// Unlike with_config_item this also adds a missing item, at the end. An item that is present
// without a value is recognised by the second test and replaced, so it doesn't appear twice.
void set_config_item(const fs::path& data_dir, const std::string& name, const std::string& value) {
  const fs::path config_file = data_dir / "配置.conf";
  std::string config = read_file(config_file);
  if (config.empty()) config = read_file(SOURCE_ROOT "/resources/site/配置.conf");
  if (config_item(config, name).empty() && config.find("\n" + name + ":") == std::string::npos)
    config += "\n" + name + ":                 " + value + "\n";
  else
    config = with_config_item(config, name, value);
  write_file(config_file, config);
}

// Copies the first shop's whole configuration and leaves the start to the caller, whereas
// start_second_instance copies two items and returns a running shop.
std::unique_ptr<Shop> second_instance(const Shop& first, const fs::path& data_dir) {
  write_file(data_dir / "配置.conf", read_file(first.data_dir() / "配置.conf"));
  return std::make_unique<Shop>(data_dir);
}

bool Shop::launch() {
  fs::create_directories(data_dir_.parent_path());
  // Must come before the fork, because the child is to find the database in its configuration.
  if (on_postgres()) use_postgres();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  const std::string port_text = std::to_string(port_);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipe_fds[0], STDIN_FILENO);
    // If the child kept its copy of the writing end, its standard input would never reach end of
    // file when the parent closes the pipe.
    close(pipe_fds[1]);
    int out = open(log_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    const std::string program = program_.string();
    if (headless_)
      execl(program.c_str(), program.c_str(), "--headless", "--data", data_dir_.c_str(), "--port", port_text.c_str(),
            static_cast<char*>(nullptr));
    else
      execl(program.c_str(), program.c_str(), "--data", data_dir_.c_str(), "--port", port_text.c_str(),
            static_cast<char*>(nullptr));
    // Reached only when execl failed. _exit skips the exit handlers and buffered output inherited
    // from the test process; 127 is the shell's code for a command that can't be run.
    _exit(127);
  }
  // The parent keeps only the writing end, through which command() sends console lines.
  close(pipe_fds[0]);
  stdin_fd_ = pipe_fds[1];
  return pid_ > 0;
}

// Asks through the console instead of with a signal; the 0 below means that none is sent. Returns
// the exit code, or -1 if no process was running or it had to be killed.
int Shop::stop(int wait_seconds) {
  if (pid_ <= 0) return -1;
  command("quit");
  return signal_and_wait(0, wait_seconds);
}

// A normal exit gives its own code and a death by signal gives 128 plus the signal, so SIGTERM
// (15) gives 143. When the time runs out the process gets SIGKILL, and the result is -1.
int Shop::signal_and_wait(int sig, int wait_seconds) {
  if (pid_ <= 0) return -1;
  if (sig != 0) kill(pid_, sig);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      close(stdin_fd_);
      stdin_fd_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  // Waits without a limit, since SIGKILL can't be ignored; skipping it would leave a zombie
  // process.
  waitpid(pid_, &status, 0);
  pid_ = -1;
  close(stdin_fd_);
  stdin_fd_ = -1;
  return -1;
}

// Does nothing when no process is attached. The line break is added here, so callers pass the bare
// command.
void Shop::command(const std::string& line) {
  if (stdin_fd_ < 0) return;
  std::string text = line + "\n";
  [[maybe_unused]] auto n = write(stdin_fd_, text.data(), text.size());
}

std::string Shop::output() const { return read_file(log_file_); }

std::string Shop::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

HttpReply Shop::get(const std::string& path, const std::vector<std::string>& headers) const {
  HttpCall call;
  call.headers = headers;
  return http(url(path), call);
}

HttpReply Shop::post(const std::string& path, const Json& params, const std::vector<std::string>& headers) const {
  HttpCall call;
  call.method = "POST";
  call.body = params.dump();
  call.headers = headers;
  call.headers.push_back("Content-Type: application/json");
  return http(url(path), call);
}

Json Shop::api(const std::string& path, const Json& params, const std::string& token) const {
  std::vector<std::string> headers;
  if (!token.empty()) headers.push_back("token: " + token);
  return post(path, params, headers).json();
}

// A password route called as a browser would: a busy answer (the hashing
// pool is full; 503 with Retry-After) or a slowed one is tried again shortly.
static Json call_retrying_busy(const Shop& shop, const std::string& path, const Json& params) {
  Json reply;
  // The pause grows by 20 ms each time, from 100 ms to 2080 ms, which adds up to about 109 seconds
  // over 100 tries. Any other answer ends the loop at once; if the shop stays busy, the last busy
  // answer is returned.
  for (int attempt = 0; attempt < 100; ++attempt) {
    reply = shop.api(path, params);
    const bool busy = reply.is_object() && (reply.value("code", -1) == 503 ||
                                            reply.value("message", "") == "登录尝试过于频繁，请1秒后再试");
    if (!busy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 20 * attempt));
  }
  return reply;
}

// Returns an empty string when the login is refused or the answer has no token, so callers can
// test the token itself.
std::string Shop::login(const std::string& user, const std::string& password, bool as_admin) const {
  Json params = {{"user", user}, {"password", password}};
  if (as_admin) params["type"] = "admin";
  Json reply = call_retrying_busy(*this, "/api/user/login", params);
  if (!reply.is_object() || reply.value("code", -1) != 0) return {};
  return reply["data"].value("token", "");
}

// Throws with the shop's log in the message, so the cause of a failed start shows in the test
// report.
ShopFixture::ShopFixture() {
  if (!shop.start()) throw std::runtime_error("the shop did not start:\n" + shop.output());
}

std::unique_ptr<ShopFixture> SharedShopTest::fixture_;
std::string SharedShopTest::admin_token_;

// GoogleTest calls this once per suite, so the tests of a suite share one shop and see the data
// that earlier ones left. The token is static across suites and has to be cleared, or the next
// suite would present one issued by the previous shop.
void SharedShopTest::SetUpTestSuite() {
  fixture_ = std::make_unique<ShopFixture>();
  admin_token_.clear();
}

void SharedShopTest::TearDownTestSuite() { fixture_.reset(); }

Shop& SharedShopTest::shop() { return fixture_->shop; }

fs::path SharedShopTest::db() { return shop_db(shop()); }

const std::string& SharedShopTest::admin_token() {
  // Logs in on first use only. A failed login leaves the string empty and is tried again on the
  // next call.
  if (admin_token_.empty()) admin_token_ = shop().admin_token();
  return admin_token_;
}

Json SharedShopTest::admin(const std::string& path, const Json& params) {
  return shop().api(path, params, admin_token());
}

void SharedShopTest::exec(const std::string& sql) { sql_exec(db(), sql); }

std::int64_t SharedShopTest::scalar(const std::string& sql) { return sql_scalar(db(), sql); }

// A file that can't be opened gives an empty string, which callers use as the sign that it doesn't
// exist yet.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  // The temporary stream is closed at the end of this statement, so the whole text is in the file
  // before the function returns.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Call this before the other shop is launched: use_postgres would otherwise find no connection and
// create a separate database.
void share_database(const Shop& first, const fs::path& data_dir) {
  const std::string config = read_file(first.data_dir() / "配置.conf");
  for (const char* name : {"数据库类型", "PostgreSQL连接"}) set_config_item(data_dir, name, config_item(config, name));
}

fs::path shop_db(const Shop& shop) { return shop.data_dir() / "数据" / "data.db"; }

namespace {
// The UTF-8 byte order mark. It is cut off before parsing and put back when a file that had it is
// rewritten.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

fs::path settings_file(const Shop& shop, const std::string& name) {
  return shop.data_dir() / "数据" / (name + ".json");
}
}  // namespace

// A missing file counts as an empty object, but a missing database row throws. Text that isn't
// valid JSON gives a discarded value instead of an exception, and edit_settings_document then
// rejects it as no object.
Json settings_document(const Shop& shop, const std::string& name) {
  if (const std::string conninfo = registered_database(shop_db(shop)); !conninfo.empty()) {
    auto row = open_postgres(conninfo)->first_row("SELECT content FROM setting_document WHERE name = ?", {name});
    if (!row) throw std::runtime_error("no settings document " + name);
    return Json::parse((*row)["content"].get<std::string>(), nullptr, false);
  }
  std::string text = read_file(settings_file(shop, name));
  if (text.starts_with(kBom)) text.erase(0, kBom.size());
  return text.empty() ? Json::object() : Json::parse(text, nullptr, false);
}

void edit_settings_document(const Shop& shop, const std::string& name, const Json& changes) {
  Json conf = settings_document(shop, name);
  if (!conf.is_object()) throw std::runtime_error(name + " is not a JSON object");
  // Merges the top level only: changing {"a":{"x":1,"y":2}} with {"a":{"x":3}} leaves
  // {"a":{"x":3}}, so y is gone.
  conf.update(changes);
  if (const std::string conninfo = registered_database(shop_db(shop)); !conninfo.empty()) {
    auto conn = open_postgres(conninfo);
    if (!conn->execute("UPDATE setting_document SET content = ?, version = version + 1 WHERE name = ?",
                       {conf.dump(), name}))
      throw std::runtime_error("settings document " + name + ": " + conn->last_error());
    return;
  }
  const fs::path file = settings_file(shop, name);
  // The parsed document no longer shows whether there was a mark, so the file is read again to
  // keep its form.
  const bool bom = read_file(file).starts_with(kBom);
  write_file(file, (bom ? std::string(kBom) : std::string()) + conf.dump(2));
}

namespace {
// Closes the database on every way out, including the exceptions thrown by the functions below.
struct DbHandle {
  sqlite3* db = nullptr;
  explicit DbHandle(const fs::path& file) {
    sqlite3_open(file.c_str(), &db);
    // The running shop may hold the lock; SQLite then keeps trying for up to 10 seconds before it
    // reports the database as busy.
    sqlite3_busy_timeout(db, 10000);
  }
  ~DbHandle() { sqlite3_close(db); }
};
}  // namespace

void sql_exec(const fs::path& db_file, const std::string& sql) {
  if (const std::string conninfo = registered_database(db_file); !conninfo.empty()) {
    auto conn = open_postgres(conninfo);
    // The notice the shop's instances send after their own writes.
    if (!conn->execute_script(postgres_test_sql(sql)) || !conn->run_once("SELECT pg_notify('orvane_data', '')"))
      throw std::runtime_error("sql failed: " + conn->last_error() + "\n" + sql);
    return;
  }
  DbHandle h(db_file);
  char* err = nullptr;
  if (sqlite3_exec(h.db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // SQLite allocated this text, so it is copied and then freed before the throw leaves the
    // function.
    std::string message = err ? err : "";
    sqlite3_free(err);
    throw std::runtime_error("sql failed: " + message + "\n" + sql);
  }
}

Json sql_rows(const fs::path& db_file, const std::string& sql) {
  if (!registered_database(db_file).empty()) return postgres_rows(db_file, sql);
  DbHandle h(db_file);
  Json rows = Json::array();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("sql failed: ") + sqlite3_errmsg(h.db) + "\n" + sql);
  while (sqlite3_step(st) == SQLITE_ROW) {
    Json row = Json::object();
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const char* name = sqlite3_column_name(st, i);
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: row[name] = sqlite3_column_int64(st, i); break;
        case SQLITE_NULL: row[name] = nullptr; break;
        // Fractions land here as well and are returned as text, which is why sqlite_like turns
        // PostgreSQL's floating-point numbers into strings.
        default: row[name] = reinterpret_cast<const char*>(sqlite3_column_text(st, i)); break;
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return rows;
}

// Writes one line per row with "|" between the columns and NULL for a null, so a row of 1, null
// and "a" becomes "1|NULL|a".
std::string sql_text(const fs::path& db_file, const std::string& sql) {
  if (!registered_database(db_file).empty()) {
    std::string out;
    for (const auto& row : postgres_rows(db_file, sql)) {
      bool first = true;
      for (const auto& [name, value] : row.items()) {
        out += first ? "" : "|";
        first = false;
        out += value.is_null() ? "NULL" : value.is_string() ? value.get<std::string>() : value.dump();
      }
      out += "\n";
    }
    return out;
  }
  DbHandle h(db_file);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(h.db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* v = sqlite3_column_text(st, i);
        out += (i ? "|" : "") + std::string(v ? reinterpret_cast<const char*>(v) : "NULL");
      }
      out += "\n";
    }
  }
  sqlite3_finalize(st);
  return out;
}

// Select a single column. No row gives -1, and a value that isn't an integer gives 0; so a SUM
// over no rows, which is null, reads as 0 on SQLite.
std::int64_t sql_scalar(const fs::path& db_file, const std::string& sql) {
  Json rows = sql_rows(db_file, sql);
  if (rows.empty() || rows[0].empty()) return -1;
  const Json& value = rows[0].begin().value();
  return value.is_number_integer() ? value.get<std::int64_t>() : 0;
}

void refuse_inserts(const fs::path& db_file, const std::string& table, const std::string& condition) {
  // Removes the trigger of an earlier call, so a new condition replaces the old one instead of
  // clashing with its name.
  allow_inserts(db_file, table);
  if (!registered_database(db_file).empty()) {
    // PostgreSQL triggers must call a function, while SQLite takes the statement in the trigger
    // itself. The doubled quotes are needed because the function's body is itself a quoted string.
    sql_exec(db_file,
             "CREATE OR REPLACE FUNCTION refuse_insert() RETURNS trigger LANGUAGE plpgsql AS "
             "'BEGIN RAISE EXCEPTION ''refused''; END';"
             "CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table + " FOR EACH ROW WHEN (" + condition +
                 ") EXECUTE FUNCTION refuse_insert()");
    return;
  }
  sql_exec(db_file, "CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table + " WHEN " + condition +
                        " BEGIN SELECT RAISE(ABORT, 'refused'); END");
}

void allow_inserts(const fs::path& db_file, const std::string& table) {
  // PostgreSQL requires the table's name when a trigger is dropped, and SQLite doesn't accept it
  // there.
  sql_exec(db_file, "DROP TRIGGER IF EXISTS refuse_" + table +
                        (registered_database(db_file).empty() ? std::string() : " ON " + table));
}

// Returns the new row's id, or -1 if the insert fails. Column names are quoted so that reserved
// words work, and the values are bound in the same order in which the columns were listed.
std::int64_t insert_row(const fs::path& db_file, const std::string& table, const Json& fields) {
  if (const std::string conninfo = registered_database(db_file); !conninfo.empty()) {
    auto conn = open_postgres(conninfo);
    std::string columns, marks;
    SqlParams params;
    for (const auto& item : fields.items()) {
      columns += (columns.empty() ? "\"" : ",\"") + item.key() + "\"";
      marks += marks.empty() ? "?" : ",?";
      // A fraction is stored as null, matching the SQLite branch, which binds only integers and
      // strings.
      params.push_back(item.value().is_number_float() ? Json(nullptr) : item.value());
    }
    if (!conn->execute("INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")", params) ||
        !conn->run_once("SELECT pg_notify('orvane_data', '')"))
      return -1;
    return fields.contains("id") ? fields["id"].get<std::int64_t>() : conn->last_insert_id();
  }
  DbHandle h(db_file);
  std::string columns, marks;
  for (const auto& item : fields.items()) {
    columns += (columns.empty() ? "\"" : ",\"") + item.key() + "\"";
    marks += marks.empty() ? "?" : ",?";
  }
  const std::string sql = "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
  // SQLite numbers its parameters from 1.
  int index = 1;
  for (const auto& item : fields.items()) {
    const Json& value = item.value();
    if (value.is_number_integer()) {
      sqlite3_bind_int64(st, index, value.get<std::int64_t>());
    } else if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
      sqlite3_bind_text(st, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(st, index);
    }
    ++index;
  }
  const bool done = sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  // This id belongs to the connection, so rows the running shop inserts meanwhile don't change it.
  return done ? sqlite3_last_insert_rowid(h.db) : -1;
}

// Registers through the API, so the account is made as for a real customer, then sets the balance
// and the inviter directly in the database. A refused registration returns an untouched Buyer. The
// name goes into the SQL as it is and must not contain a single quote.
Buyer make_buyer(const Shop& shop, const std::string& name, std::int64_t money, std::int64_t inviter) {
  Buyer buyer;
  Json reg = call_retrying_busy(shop, "/api/user/register", {{"user", name}, {"password", "secret1"}, {"qq", "10001"}});
  if (!reg.is_object() || reg.value("code", -1) != 0) return buyer;
  const fs::path db = shop_db(shop);
  buyer.id = sql_scalar(db, "SELECT id FROM user WHERE name='" + name + "'");
  sql_exec(db, "UPDATE user SET money=" + std::to_string(money) + ", superior_id=" + std::to_string(inviter) +
                   " WHERE id=" + std::to_string(buyer.id));
  buyer.name = name;
  buyer.token = shop.login(name, "secret1");
  return buyer;
}

}  // namespace orvane::test
