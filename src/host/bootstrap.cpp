#include "host/bootstrap.h"
#include <algorithm>

#include <fstream>
#include <thread>

#include "host/app.h"
#include "storage/program_settings.h"
#include "api/routes.h"
#include "util/clock.h"
#include "storage/migrations.h"
#include "storage/passwords.h"
#include "storage/records.h"
#include "integrations/mail_sender.h"
#include "integrations/tool_list.h"
#include "users/grades.h"
#include "users/user_keys.h"
#include "util/log.h"
#include "util/text.h"
#include "web/accounts.h"
#include "web/kit_session.h"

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

std::uint64_t kilobytes(const std::string& text, std::uint64_t fallback_kb) {
  std::int64_t value = to_int64(text);
  return static_cast<std::uint64_t>(value > 0 ? value : static_cast<std::int64_t>(fallback_kb)) * 1024;
}

// The init callback: items that depend on where the shop is installed.
bool rewrite_config_items() {
  auto& a = app();
  auto& config = a.server_config;
  a.config_ini.write("端口", config.get("端口"), "微信机器人");
  config.set_existing("数据库连接语句", "Driver=SQLite3 ODBC Driver;Database=" + a.paths.database().string());
  for (const char* folder : {"网页", "模板", "配置", "日志", "临时", "模块"})
    config.set_existing(folder, std::string("./") + folder);
  config.set_existing("缓存-配置文件", a.paths.run_dir.string() + "./配置/缓存设置.json");
  if (!config.save(a.paths.server_config())) log_error("配置.conf 保存失败");
  const int pool = static_cast<int>(std::max<std::int64_t>(4, to_int64(config.get("数据库-连接池大小", "8"))));
  if (!a.db.open(a.paths.database(), pool)) {
    log_message_box("", "数据库初始化失败，请检查数据库\n" + program_setting(app().config_ini, "帮助站点"));
    return false;
  }
  return true;
}

void bind_stores_early() {
  auto& a = app();
  if (!a.web_conf.bind(a.paths.data_dir / "WebConf.json")) log_message_box("", "未找到网站设置文件，请进入后台重新设置");
  if (!a.sessions.bind(a.paths.data_dir / "Session.json")) log_error("Session.json 读取失败");
  configure_password_pool(static_cast<int>(a.web_conf.integer("password_hash_threads")),
                          static_cast<int>(a.web_conf.integer("password_hash_queue")));
  set_configured_host(a.server_config.get("域名"));
}

}  // namespace

ServerOptions server_options_from(const ServerConfig& config) {
  const auto& a = app();
  ServerOptions o;
  o.port = static_cast<std::uint16_t>(a.port_override > 0 ? a.port_override : to_int64(config.get("端口", "80")));
  o.threads = static_cast<int>(std::max<std::int64_t>(1, to_int64(config.get("线程数", "10"))));
  o.io_threads = static_cast<int>(std::clamp<std::int64_t>(to_int64(config.get("网络线程数", "2")), 1, 64));
  if (const std::int64_t queue = to_int64(config.get("处理队列上限", "128")); queue > 0)
    o.queue_limit = static_cast<std::size_t>(queue);
  o.retry_after_seconds = static_cast<int>(std::clamp<std::int64_t>(to_int64(config.get("繁忙重试秒数", "5")), 0, 3600));
  o.web_root = a.paths.web_dir();
  o.temp_dir = a.paths.data_root / "临时";
  o.index_names = split(config.get("网页-首页名称", "index.htm;index.html"), ";");
  o.not_found_page = config.get("网页-404", "404.html");
  o.gzip = config.get("GZIP", "真") == "真";
  o.body_limit = kilobytes(config.get("提交参数尺寸"), 16384);
  o.upload_limit = kilobytes(config.get("上传尺寸"), 51200);
  o.form_limit = kilobytes(config.get("表单参数尺寸"), 4096);
  if (const std::int64_t params = to_int64(config.get("参数数量上限", "1000")); params > 0)
    o.max_params = static_cast<std::size_t>(params);
  if (const std::int64_t depth = to_int64(config.get("参数嵌套深度上限", "64")); depth > 0)
    o.json_depth = static_cast<int>(std::min<std::int64_t>(depth, 10000));
  const std::int64_t timeout_ms = to_int64(config.get("超时时间", "3000"));
  o.read_timeout_ms = static_cast<int>(timeout_ms > 0 ? timeout_ms : 3000);
  const std::int64_t keep_alive = to_int64(config.get("保持连接时间", "5"));
  o.keep_alive_seconds = static_cast<int>(keep_alive > 0 ? keep_alive : 5);
  o.header_timeout_seconds = static_cast<int>(std::clamp<std::int64_t>(to_int64(config.get("请求头超时", "10")), 0, 3600));
  o.body_min_rate = static_cast<std::uint64_t>(std::max<std::int64_t>(0, to_int64(config.get("请求体最低速率", "4096"))));
  o.body_grace_seconds = static_cast<int>(std::clamp<std::int64_t>(to_int64(config.get("请求体宽限时间", "10")), 0, 3600));
  o.max_connections = static_cast<std::size_t>(std::max<std::int64_t>(0, to_int64(config.get("最大连接数", "1000"))));
  o.default_content_type = config.get("渲染-默认文档类型", "text/html");
  o.session_name = config.get("SESSION名称", "JSTEESESSID");
  const std::int64_t minutes = to_int64(config.get("SESSION时间", "1440"));
  o.session_minutes = static_cast<int>(minutes > 0 ? minutes : 1440);
  return o;
}

bool start_server(Services& services) {
  auto& a = app();
  if (!a.server_config.load(a.paths.server_config())) log_message_box("", "网站初始化失败");
  if (!rewrite_config_items()) return false;
  {
    std::error_code ec;
    fs::create_directories(a.paths.data_root / "配置", ec);
    write_file(a.paths.data_root / "配置" / "object-mapping.json", object_mapping_json().dump(2));
  }
  bind_stores_early();
  a.templates.set_dir(a.paths.template_dir());
  register_all_routes(a.routes, services);
  init_logs(a.paths.data_root / "日志", static_cast<int>(to_int64(a.server_config.get("日志-保留天数", "15"))));

  a.server = std::make_unique<WebServer>(server_options_from(a.server_config), a.routes, a.templates);
  a.started = a.server->start();
  if (!a.started) {
    log_message_box("启动失败", "网站启动失败！");
    return false;
  }
  a.set_admin_token(a.sessions.issue_token("1", current_time()));
  run_post_start();
  log_info("网站已启动，端口 " + std::to_string(a.server->port()));
  return true;
}

void upgrade_site_template() {
  const auto& p = app().paths;
  const fs::path index = p.web_dir() / "index.html";
  std::error_code ec;
  if (!fs::exists(index, ec)) return;
  log_info("升级网页端信息");
  std::string page = replace_all(read_file(index), "<title>Orvane Net</title>",
                                 "<meta name=\"keywords\" content=\"{{keywords}}\">"
                                 "<meta name=\"description\" content=\"{{description}}\">"
                                 "<title>{{title}}</title><script>{{js}}</script>");
  fs::create_directories(p.template_dir(), ec);
  if (write_file(p.template_dir() / "index.esp", page)) fs::remove(index, ec);
}

void run_post_start() {
  auto& a = app();
  if (!a.db.is_open()) log_message_box("", "数据库初始化未完成");
  log_info("自动升级软件");
  {
    auto conn = a.db.acquire();
    upgrade_site_template();
    run_migrations(*conn);
  }
  const int hashed = hash_plain_passwords(a.db);
  if (hashed > 0) log_info("已加密保存 " + std::to_string(hashed) + " 个账户密码");
  log_info("版本升级完成");
  a.config_ini.write("版本", "5.1", "版本");
  if (!a.web_conf.bind(a.paths.data_dir / "WebConf.json")) log_message_box("", "未找到网站设置文件，请进入后台重新设置");
  a.web_conf.ensure_kelpay_key();
  mail_sender().configure(mail_settings_from(a.web_conf));
  // Added, not assigned: pages served since the listener opened count too.
  a.visit_count += to_int64(a.config_ini.read(today_key(), "访问量"));
  a.set_site_template(read_file(a.paths.template_dir() / "index.esp"));
  if (!a.pay_conf.bind(a.paths.data_dir / "PayConf.json")) log_error("PayConf.json 读取失败");
  grade_cache().load(a.db);
  user_keys().load(a.db);
  a.robot_list.bind(a.paths.data_dir / "微信机器人.json", JsonStore::FileEncoding::Utf8);
  // The tool list may need a download; the shop does not wait for it.
  std::thread([&a] {
    refresh_tool_list(a.tool_list, a.paths.data_dir / "Tool.json", a.config_ini,
                      program_setting(a.config_ini, "资源工具地址"));
  }).detach();
}

void stop_server() {
  auto& a = app();
  if (a.server) a.server->stop();
}

}  // namespace orvane
