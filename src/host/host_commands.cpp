/*
 * Connects the console's command names to HostActions and prints what comes back. Each handler
 * keeps references to the console or the actions, so both must outlive the registered commands.
 * Questions are answered from the console's own input through ask(). The update command is the one
 * with its own flow: it starts a download on another thread and holds the console until that
 * thread reports the end.
 */
#include "host/host_commands.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include "host/console.h"
#include "host/host_actions.h"
#include "host/program_update.h"
#include "host/status_check.h"
#include "util/strings.h"

namespace orvane {
namespace {

void print_result(const Result<Done>& result, std::ostream& out) {
  out << (result ? result->message : result.failure().message) << std::endl;
}

}  // namespace

// Goes from check to offer to download, and leaves early when a download is already running,
// nothing is offered or the start is refused. Once started, it blocks the calling thread until the
// completion callback has run.
void run_update_command(HostActions& actions, bool robot, std::ostream& out) {
  ProgramUpdate& update = actions.context().update;
  if (update.running()) {
    out << "正在下载：" << update.progress_text() << std::endl;
    return;
  }
  const PublishedVersion published = robot ? update.check_robot() : update.check_latest_version();
  out << "当前版本：" << version_text(kProgramVersion) << " " << kReleaseType << "，"
      << (robot ? "机器人助手版本：" : "最新版本：") << version_text(published.version) << std::endl;
  // The robot helper is not compared by version: a download address found by check_robot() is
  // enough. The program itself must be newer than the running one.
  const bool wanted = robot ? !update.target().url.empty() : update.newer(published);
  if (!wanted) {
    out << (robot ? "未找到机器人助手的下载地址" : ProgramUpdate::kNoUpdate) << std::endl;
    return;
  }
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::string outcome;
  // The callback writes to this function's locals by reference. That works because, after a
  // successful start, the function does not return before done is set.
  const bool started = update.start(robot ? UpdateMode::Robot : UpdateMode::Program,
                                    [&](bool, const std::string& message) {
                                      std::lock_guard lock(mutex);
                                      outcome = message;
                                      done = true;
                                      // Notified with the lock still held, so the waiting side
                                      // cannot return and destroy the condition variable during
                                      // this call.
                                      finished.notify_all();
                                    });
  if (!started) {
    out << "下载未能开始" << std::endl;
    return;
  }
  out << "开始下载：" << update.target().url << std::endl;
  std::unique_lock lock(mutex);
  // Each second without a result prints one progress line: a download of 3.5 seconds gives three,
  // then the final one below. The predicate also covers a callback that finished before the wait
  // began.
  while (!finished.wait_for(lock, std::chrono::seconds(1), [&] { return done; }))
    out << update.progress_text() << std::endl;
  out << update.progress_text() << std::endl << outcome << std::endl;
}

void register_host_commands(Console& console, HostActions& actions) {
  // Makes a ConfirmFn for one command call, bound to the stream that call writes to. The handlers
  // copy ask itself, since this local is gone by the time they run.
  auto ask = [&console](std::ostream& out) {
    return [&console, &out](const std::string& question) { return console.ask(question, out); };
  };
  console.add_command("open", "前台与后台地址", [&actions](const std::string&, std::ostream& out) {
    const std::string warning = actions.default_admin_warning();
    if (!warning.empty()) out << replace_all(warning, "\r\n", "\n") << std::endl;
    const OpenLinks links = actions.open_links();
    out << "前台：" << links.front << "\n后台：" << links.back << std::endl;
  });
  console.add_command("port", "修改端口：port N（保存后询问是否重启）",
                      [&actions, ask](const std::string& argument, std::ostream& out) {
                        // The argument is printed after the prompt as if typed into the dialog. A
                        // bare "port" passes an empty input on, which set_port takes as 80.
                        out << replace_all(actions.port_prompt(), "\r\n", "\n") << argument << std::endl;
                        const auto result = actions.change_port(argument);
                        if (!result) {
                          print_result(result, out);
                          return;
                        }
                        // The port is already saved here; No just leaves it to take effect at a
                        // later start.
                        if (ask(out)("需要重启软件后端口生效，是否现在重启？")) actions.restart_on_new_port();
                      });
  console.add_command("config", "服务配置：config | config 名称 值 | config defaults",
                      [&actions, ask](const std::string& argument, std::ostream& out) {
                        if (argument.empty()) {
                          out << actions.config_listing() << std::flush;
                          return;
                        }
                        // Compared with the whole argument before it is split, so "config
                        // defaults" does not become an item named "defaults" with an empty value.
                        if (argument == "defaults") {
                          if (ask(out)("是否恢复默认配置？")) print_result(actions.restore_config_defaults(), out);
                          return;
                        }
                        // "config 端口 8080" sets 端口 to 8080. "config 端口" does not show the item: it
                        // tries to set an empty value, and the editor's checks decide.
                        const auto space = argument.find(' ');
                        const std::string name = argument.substr(0, space);
                        const std::string value = space == std::string::npos ? "" : trim(argument.substr(space + 1));
                        print_result(actions.set_config(name, value), out);
                      });
  console.add_command("proxy", "适配宝塔 Nginx 反向代理：proxy 域名",
                      [&actions](const std::string& argument, std::ostream& out) {
                        print_result(actions.adapt_proxy(argument), out);
                      });
  console.add_command("update", "检查更新，有新版本时下载、校验并替换程序（update robot：安装机器人助手）",
                      [&actions](const std::string& argument, std::ostream& out) {
                        run_update_command(actions, argument == "robot", out);
                      });
  console.add_command("reset", "重置发卡网（下次启动时清空全部数据）",
                      [&actions, ask](const std::string&, std::ostream& out) {
                        // ask(out) serves both questions of the reset, so the next two input lines
                        // are read as answers.
                        const std::string message = actions.reset_shop(ask(out));
                        if (!message.empty()) out << message << std::endl;
                      });
  console.add_command("import", "从老版本导入数据：import 老版本程序文件路径",
                      [&actions, ask](const std::string& argument, std::ostream& out) {
                        const std::string message = actions.import_data(argument, ask(out));
                        if (!message.empty()) out << message << std::endl;
                      });
  console.add_command("importsqlite", "把 SQLite 数据库复制到空的 PostgreSQL 数据库：importsqlite [数据库文件]",
                      [&actions](const std::string& argument, std::ostream& out) {
                        out << actions.import_sqlite(argument) << std::endl;
                      });
  console.add_command("admin-reset", "重置管理员账号密码", [&actions, ask](const std::string&, std::ostream& out) {
    const std::string message = actions.reset_admin(ask(out));
    if (!message.empty()) out << message << std::endl;
  });
  console.add_command("jobs", "立即执行一级定时任务：jobs minute | hour | day",
                      [&actions](const std::string& argument, std::ostream& out) {
                        bool known = false;
                        // known is not needed here, because for a wrong level the returned line is
                        // already the usage text.
                        for (const auto& line : actions.run_jobs(argument, known)) out << line << "\n";
                        out << std::flush;
                      });
  // Restarts at once, without a question.
  console.add_command("restart", "保存数据并重新启动",
                      [&actions](const std::string&, std::ostream&) { actions.context().restart(); });
}

}  // namespace orvane
