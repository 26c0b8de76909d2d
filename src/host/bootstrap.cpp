/*
 * Takes the shop from its configuration file to open storage, in two stages, and translates
 * configuration items into web server options. open_storage comes first: it loads the
 * configuration, starts the logs, opens SQLite or PostgreSQL and binds the stores needed early.
 * upgrade_data then needs that open database to migrate the schema and bind the remaining stores.
 * Both work on one ShopStorage, whose paths may change in the first stage, so server options that
 * depend on the upload folder must be built after it. Most failures are only reported and the
 * start goes on; a database that cannot be opened ends it.
 */
#include "host/bootstrap.h"
#include <algorithm>

#include <fstream>

#include "host/postgres_setup.h"
#include "util/clock.h"
#include "storage/migrations.h"
#include "storage/program_settings.h"
#include "storage/shop_storage.h"
#include "storage/passwords.h"
#include "storage/records.h"
#include "util/encoding.h"
#include "util/log.h"
#include "util/strings.h"

namespace orvane {
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
}

// Reads a size in KB and returns bytes. Zero and negative values take the fallback: "512" gives
// 524288, while "0" with a fallback of 1024 gives 1048576.
std::uint64_t kilobytes(const std::string& text, std::uint64_t fallback_kb) {
  std::int64_t value = to_int64(text);
  return static_cast<std::uint64_t>(value > 0 ? value : static_cast<std::int64_t>(fallback_kb)) * 1024;
}

// The init callback: items that depend on where the shop is installed.
bool rewrite_config_items(ShopStorage& a) {
  auto& config = a.server_config;
  a.config_ini.write("端口", config.get("端口"), "微信机器人");
  config.set_existing("数据库连接语句", "Driver=SQLite3 ODBC Driver;Database=" + a.paths.database().string());
  for (const char* folder : {"网页", "模板", "配置", "日志", "临时", "模块"})
    config.set_existing(folder, std::string("./") + folder);
  // The cache settings live in the data folder's 配置 folder, beside the other folders above.
  config.set_existing("缓存-配置文件", (a.paths.data_root / "配置" / "缓存设置.json").string());
  // Not fatal, since the rewritten values are already in memory for this run.
  if (!config.save(a.paths.server_config())) log_error("配置.conf 保存失败");
  // Never fewer than four connections: "2" gives 4, and a missing item gives 8.
  const int pool = static_cast<int>(std::max<std::int64_t>(4, to_int64(config.get("数据库-连接池大小", "8"))));
  if (uses_postgres(config)) {
    std::string error;
    // Seeding comes before opening. If it fails the open is not tried, so error still holds the
    // seeding message.
    if (!seed_postgres(postgres_conninfo(config), a.paths, &error) ||
        !a.db.open_postgres(postgres_conninfo(config), pool, &error)) {
      log_message_box("", "PostgreSQL 数据库初始化失败，请检查 配置.conf 的 数据库类型 与 PostgreSQL连接\n" + error);
      return false;
    }
    log_info("数据库：PostgreSQL");
    return true;
  }
  if (!a.db.open(a.paths.database(), pool)) {
    log_message_box("", "数据库初始化失败，请检查数据库\n" + program_setting(a.config_ini, "帮助站点"));
    return false;
  }
  return true;
}

void bind_stores_early(ShopStorage& a) {
  if (!a.settings.bind(a.paths.data_dir / "WebConf.json")) log_message_box("", "未找到网站设置文件，请进入后台重新设置");
  if (!a.session_file.bind(a.paths.data_dir / "Session.json")) log_error("Session.json 读取失败");
  // Served before the first download of the list finishes.
  if (!a.tool_list.bind(a.paths.data_dir / "Tool.json")) log_error("Tool.json 读取失败");
  // Must follow the binding of the settings above, because both numbers are read from them.
  configure_password_pool(static_cast<int>(a.settings.integer("password_hash_threads")),
                          static_cast<int>(a.settings.integer("password_hash_queue")));
}

}  // namespace

bool uses_postgres(const ServerConfig& config) {
  // Case and surrounding blanks do not matter. Any other text, a misspelling included, means
  // SQLite.
  return to_lower(trim_blanks(config.get("数据库类型", "SQLite"))) == "postgresql";
}

std::string postgres_conninfo(const ServerConfig& config) { return config.get("PostgreSQL连接", ""); }

ServerOptions server_options_from(const ServerConfig& config, const DataPaths& paths, int port_override) {
  // Items missing from the configuration take the default given in each call. Values out of range
  // are then either moved to the nearest limit, replaced by a default, or ignored so that the
  // option keeps the value ServerOptions starts with.
  ServerOptions o;
  o.port = static_cast<std::uint16_t>(port_override > 0 ? port_override : to_int64(config.get("端口", "80")));
  o.threads = static_cast<int>(std::max<std::int64_t>(1, to_int64(config.get("线程数", "10"))));
  // Kept between 1 and 64, so "0" gives 1 and "200" gives 64.
  o.io_threads = static_cast<int>(std::clamp<std::int64_t>(to_int64(config.get("网络线程数", "2")), 1, 64));
  if (const std::int64_t queue = to_int64(config.get("处理队列上限", "512")); queue > 0)
    o.queue_limit = static_cast<std::size_t>(queue);
  o.retry_after_seconds = static_cast<int>(std::clamp<std::int64_t>(to_int64(config.get("繁忙重试秒数", "5")), 0, 3600));
  o.web_root = paths.web_dir();
  // Set only when uploads live outside the web folder; otherwise the web root already covers them.
  if (paths.file_dir != paths.web_dir() / "file") o.file_root = paths.file_dir;
  o.temp_dir = paths.data_root / "临时";
  o.index_names = split(config.get("网页-首页名称", "index.htm;index.html"), ";");
  o.not_found_page = config.get("网页-404", "404.html");
  // Only the exact text 真 turns compression on.
  o.gzip = config.get("GZIP", "真") == "真";
  o.static_cache_bytes = kilobytes(config.get("静态缓存-最大尺寸"), 65536);
  o.static_cache_file_limit = kilobytes(config.get("静态缓存-单文件最大尺寸"), 1024);
  o.body_limit = kilobytes(config.get("提交参数尺寸"), 16384);
  o.upload_limit = kilobytes(config.get("上传尺寸"), 51200);
  o.form_limit = kilobytes(config.get("表单参数尺寸"), 4096);
  if (const std::int64_t params = to_int64(config.get("参数数量上限", "1000")); params > 0)
    o.max_params = static_cast<std::size_t>(params);
  if (const std::int64_t depth = to_int64(config.get("参数嵌套深度上限", "64")); depth > 0)
    o.json_depth = static_cast<int>(std::min<std::int64_t>(depth, 10000));
  const std::int64_t timeout_ms = to_int64(config.get("超时时间", "3000"));
  // Here 0 does not mean "no limit": zero and negative values fall back to 3000.
  o.read_timeout_ms = static_cast<int>(timeout_ms > 0 ? timeout_ms : 3000);
  const std::int64_t keep_alive = to_int64(config.get("保持连接时间", "5"));
  o.keep_alive_seconds = static_cast<int>(keep_alive > 0 ? keep_alive : 5);
  o.header_timeout_seconds = static_cast<int>(std::clamp<std::int64_t>(to_int64(config.get("请求头超时", "10")), 0, 3600));
  o.body_min_rate = static_cast<std::uint64_t>(std::max<std::int64_t>(0, to_int64(config.get("请求体最低速率", "4096"))));
  o.body_grace_seconds = static_cast<int>(std::clamp<std::int64_t>(to_int64(config.get("请求体宽限时间", "10")), 0, 3600));
  // A negative number becomes 0 before the cast, which would otherwise turn it into a huge
  // unsigned limit.
  o.max_connections = static_cast<std::size_t>(std::max<std::int64_t>(0, to_int64(config.get("最大连接数", "1000"))));
  o.max_connections_per_address =
      static_cast<std::size_t>(std::max<std::int64_t>(0, to_int64(config.get("单IP最大连接数", "64"))));
  if (const std::string header(trim_blanks(config.get("真实IP请求头", ""))); !header.empty()) o.real_ip_header = header;
  if (const std::string proxies = config.get("允许代理地址", ""); !trim_blanks(proxies).empty()) {
    // Configured addresses replace the built-in list rather than extend it. Commas and semicolons
    // both separate, and blank pieces are dropped, so "a, b;" gives "a" and "b".
    o.trusted_proxies.clear();
    for (const auto& item : split(replace_all(proxies, ",", ";"), ";"))
      if (const std::string address(trim_blanks(item)); !address.empty()) o.trusted_proxies.push_back(address);
  }
  o.default_content_type = config.get("渲染-默认文档类型", "text/html");
  o.api_prefix = "/api";
  o.session_name = config.get("SESSION名称", "JSTEESESSID");
  const std::int64_t minutes = to_int64(config.get("SESSION时间", "1440"));
  o.session_minutes = static_cast<int>(minutes > 0 ? minutes : 1440);
  return o;
}

bool open_storage(ShopStorage& a) {
  // A failed load is reported but does not stop the start; the items read later then use their
  // defaults.
  if (!a.server_config.load(a.paths.server_config())) log_message_box("", "网站初始化失败");
  // Has to wait for the configuration, which holds the number of days to keep logs.
  init_logs(a.paths.log_dir(), static_cast<int>(to_int64(a.server_config.get("日志-保留天数", "15"))));
  // A shared upload folder (a mount every instance serves /file/ from) takes
  // the place of 网页/file.
  if (const std::string folder(trim_blanks(a.server_config.get("上传目录", ""))); !folder.empty()) {
    a.paths.file_dir = utf8_path(folder);
    // A relative folder is taken from the data folder, not from the directory the program was
    // started in.
    if (a.paths.file_dir.is_relative()) a.paths.file_dir = a.paths.data_root / a.paths.file_dir;
    std::error_code ec;
    fs::create_directories(a.paths.file_dir, ec);
    if (ec) log_error("上传目录无法创建：" + folder + " " + ec.message());
  }
  // The only step here that can make the start fail.
  if (!rewrite_config_items(a)) return false;
  {
    std::error_code ec;
    fs::create_directories(a.paths.data_root / "配置", ec);
    // Written anew at each start from the record definitions in the program, so edits to this file
    // do not last.
    write_file(a.paths.data_root / "配置" / "object-mapping.json", object_mapping_json().dump(2));
  }
  bind_stores_early(a);
  return true;
}

void upgrade_site_template(const DataPaths& p) {
  const fs::path index = p.web_dir() / "index.html";
  std::error_code ec;
  // The old page is itself the sign that the upgrade is due. Once it has been removed, later
  // starts return here.
  if (!fs::exists(index, ec)) return;
  log_info("升级网页端信息");
  // A page without exactly this title is carried over unchanged, and so gets no placeholders.
  std::string page = replace_all(read_file(index), "<title>Orvane Net</title>",
                                 "<meta name=\"keywords\" content=\"{{keywords}}\">"
                                 "<meta name=\"description\" content=\"{{description}}\">"
                                 "<title>{{title}}</title><script>{{js}}</script>");
  fs::create_directories(p.template_dir(), ec);
  // The old page goes only after the template was written, so a failed write leaves it for the
  // next start.
  if (write_file(p.template_dir() / "index.esp", page)) fs::remove(index, ec);
}

void upgrade_data(ShopStorage& a) {
  log_info("自动升级软件");
  {
    // Held only within this block, so the connection is released before the steps below use the
    // database.
    auto conn = a.db.acquire();
    upgrade_site_template(a.paths);
    // Comes before the password hashing and the database-bound stores, which then meet the
    // migrated schema.
    run_migrations(*conn);
  }
  // Instances on one PostgreSQL database keep what must hold across them there.
  if (a.db.kind() == DatabaseKind::Postgres) {
    a.codes = database_code_store(a.db);
    a.visits = std::make_unique<SharedVisitCounters>(a.db);
  }
  const int hashed = hash_plain_passwords(a.db);
  if (hashed > 0) log_info("已加密保存 " + std::to_string(hashed) + " 个账户密码");
  log_info("版本升级完成");
  a.config_ini.write("版本", "5.1", "版本");
  if (a.db.kind() == DatabaseKind::Postgres) {
    // The instances on one database share the settings and the sessions;
    // the data folder's files only seed a fresh database.
    if (!a.settings.bind_database(a.db, "WebConf", a.paths.data_dir / "WebConf.json"))
      log_message_box("", "网站设置读取失败，请检查数据库");
    if (!a.pay_conf.bind_database(a.db, "PayConf", a.paths.data_dir / "PayConf.json"))
      log_error("支付设置读取失败");
    // Session.json is not carried over: a file of one instance could bring
    // back tokens that were ended since.
    a.session_table = std::make_unique<SessionTable>(a.db);
  } else {
    if (!a.settings.bind(a.paths.data_dir / "WebConf.json")) log_message_box("", "未找到网站设置文件，请进入后台重新设置");
    if (!a.pay_conf.bind(a.paths.data_dir / "PayConf.json")) log_error("PayConf.json 读取失败");
  }
  // Needs the settings bound in either branch above, since it works on whichever source was
  // chosen.
  a.settings.ensure_kelpay_key();
  // Must come after the PostgreSQL branch that replaces visits, or the restored count would go to
  // the counter being thrown away.
  a.visits->restore_page_views(to_int64(a.config_ini.read(today_key(), "访问量")));
  a.robot_list.bind(a.paths.data_dir / "微信机器人.json", JsonStore::FileEncoding::Utf8);
}

}  // namespace orvane
