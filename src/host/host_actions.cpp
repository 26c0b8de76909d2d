/*
 * Carries out the owner's commands on the stores, settings and scheduler held in the HostContext,
 * and returns text for the console or window to show. Questions go through the ConfirmFn passed
 * in, and a declined one ends the action with an empty string. Where a restart follows, the
 * setting or flag it depends on is saved first, because the restart does not come back.
 */
#include "host/host_actions.h"

#include "host/bootstrap.h"
#include "host/config_editor.h"
#include "host/postgres_setup.h"
#include "host/nginx_proxy.h"
#include "host/status_check.h"
#include "storage/passwords.h"
#include "storage/program_settings.h"
#include "storage/shop_storage.h"
#include "tasks/scheduler.h"
#include "util/encoding.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_format.h"

namespace orvane {

OpenLinks HostActions::open_links(bool external) const {
  const StatusLines lines = c_.status.get();
  OpenLinks links;
  links.external = external && lines.external_ok;
  const std::string host = links.external ? lines.external_ip : "127.0.0.1";
  const std::string base = format_text("http://{1}:{2}", {host, std::to_string(c_.port())});
  links.front = base + "/";
  links.back = c_.admin_login_link ? c_.admin_login_link(base) : base + "/admin";
  return links;
}

OpenLinks HostActions::open_links() const { return open_links(true); }

std::string HostActions::default_admin_warning() const {
  // Row 1 is matched by id and name together, so renaming that administrator is what ends the
  // warning.
  const auto row = c_.storage.db.first_row("SELECT id FROM user WHERE id=1 AND name=?", {Json("owner519")});
  if (!row || row->is_null() || row->empty()) return {};
  return "默认管理员账号密码均为：owner519\r\n请您尽快在后台右上角更改默认密码";
}

std::string HostActions::port_prompt() const {
  const StatusLines lines = c_.status.get();
  const std::string state = lines.site.colour == LineColour::Normal ? "正常" : "异常";
  const std::string note = c_.storage.config_ini.read("Nginx反向代理").empty()
                               ? std::string()
                               : "注意：修改端口将导致宝塔兼容失效，需要重新设置宝塔兼容";
  return "当前端口：" + std::to_string(c_.port()) + " " + state + "\r\n如希望访问网站不带端口号请输入：80\r\n" + note +
         "请设置新的端口：";
}

Result<Done> HostActions::change_port(const std::string& input) { return c_.config.set_port(input); }

void HostActions::restart_on_new_port() {
  // Reads the saved port, not c_.port(), which is still the one being listened on. This has to
  // come before restart(), which does not return.
  restart_on_port(static_cast<int>(to_int64(c_.config.get("端口"))));
  c_.restart();
}

std::string HostActions::config_listing() const {
  std::string out;
  for (const auto& item : c_.config.items()) out += ServerConfig::format_line(item.name, item.value) + "\n";
  out += std::string(ConfigEditor::kWarning) + "输入 config defaults 恢复默认配置\n";
  return out;
}

Result<Done> HostActions::set_config(const std::string& name, const std::string& value) {
  return c_.config.set(name, value);
}

Result<Done> HostActions::restore_config_defaults() { return c_.config.restore_defaults(); }

Result<Done> HostActions::adapt_proxy(const std::string& domain) {
  return adapt_nginx(domain, default_nginx_setup(c_.storage.config_ini, c_.port()), c_.storage.config_ini);
}

std::string HostActions::reset_shop(const ConfirmFn& confirm) {
  if (!confirm("本功能将重置发卡网所有数据，是否继续？")) return {};
  if (!confirm("重置后所有数据将丢失，是否继续重置？")) return {};
  // Nothing is deleted here: the flag in Config.ini asks for the reset at the next start. If it
  // cannot be written, the program keeps running and the owner gets the reason.
  if (!c_.storage.config_ini.write("是否重置数据", "1")) return "无法写入 Config.ini，未重置";
  c_.restart();
  return {};
}

std::string HostActions::import_data(const std::string& program_path, const ConfirmFn& confirm) {
  bool restart_needed = false;
  // restart_needed is filled in by the import and stays false unless it asks for a restart.
  const std::string message = import_old_data(utf8_path(program_path), c_.storage.config_ini, confirm, restart_needed);
  // The import replaces the data at the next start: nothing is saved before it.
  if (restart_needed) restart_program(2);
  return message;
}

std::string HostActions::import_sqlite(const std::string& file) const {
  std::filesystem::path source = trim_blanks(file).empty() ? c_.storage.paths.database() : utf8_path(trim_blanks(file));
  // With no file named, the source is the shop's own SQLite file. A shop already running on
  // PostgreSQL has to name one, as its current data is not in that file.
  if (trim_blanks(file).empty() && c_.storage.db.kind() == DatabaseKind::Postgres)
    return "当前数据已在 PostgreSQL 中，请指定要导入的 SQLite 数据库文件";
  return describe_import(
      import_sqlite_file(source, postgres_conninfo(c_.storage.server_config), c_.storage.paths.data_root / "临时"));
}

std::string HostActions::reset_admin(const ConfirmFn& confirm) {
  const std::string password = program_setting(c_.storage.config_ini, "管理员默认密码");
  if (!confirm("管理员账号及密码将重置为：owner519 ，是否重置？")) return {};
  // Hashed ahead of the write, so the database job only runs the update and the plain password
  // does not reach the table.
  const std::string hashed = hash_password(password);
  const auto outcome = c_.storage.db.write([&hashed](Connection& conn) {
    return conn.execute("UPDATE user SET name=?, password=? WHERE id=1", {Json("owner519"), Json(hashed)});
  });
  if (outcome != WriteOutcome::Committed) return {};
  return "账号密码重置成功，请尽快登陆后台在左上角进行修改！";
}

std::vector<std::string> HostActions::run_jobs(const std::string& level_text, bool& known) const {
  const auto level = parse_job_level(level_text);
  // known is false just for an unreadable level. A scheduler that is not running also returns a
  // single line, but leaves known true.
  known = level.has_value();
  if (!level) return {"用法：jobs minute | jobs hour | jobs day"};
  auto lines = c_.scheduler.run_now(*level);
  if (!lines) return {"定时任务未运行"};
  lines->push_back("已执行" + std::string(level_name(*level)));
  return *lines;
}

}  // namespace orvane
