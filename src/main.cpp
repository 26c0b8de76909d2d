// Orvane Shop: prepares the data folder, serves the shop and runs its jobs.
#include <CLI/CLI.hpp>
#include <csignal>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "api/services.h"
#include "host/app.h"
#include "storage/visit_counters.h"
#include "integrations/mail_sender.h"
#include "storage/server_config.h"
#include "users/accounts.h"
#include "users/grades.h"
#include "users/login_throttle.h"
#include "users/profiles.h"
#include "users/qq_login.h"
#include "users/sessions.h"
#include "users/user_keys.h"
#include "host/bootstrap.h"
#include "host/console.h"
#include "host/platform.h"
#include "host/startup.h"
#include "orders/docking_delivery.h"
#include "tasks/scheduler.h"
#include "util/log.h"
#include "web/server.h"

namespace {

std::mutex stop_mutex;
std::condition_variable stop_signal;
bool stop_requested = false;

void request_stop() {
  {
    std::lock_guard lock(stop_mutex);
    stop_requested = true;
  }
  stop_signal.notify_all();
}

// Signals are taken by one thread with sigwait, so the stop runs as ordinary code.
void watch_signals(sigset_t set) {
  int sig = 0;
  sigwait(&set, &sig);
  orvane::log_info("收到退出信号");
  request_stop();
}

[[noreturn]] void shut_down(int code) {
  orvane::scheduler().stop();
  orvane::docking_deliveries().stop();
  orvane::save_stores();
  orvane::stop_server();
  orvane::app().db.close();
  orvane::log_info("已保存数据，程序退出");
  std::cout.flush();
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Orvane Shop"};
  std::string data_dir;
  int port = 0;
  bool headless = false;
  cli.add_option("--data", data_dir, "data folder (default: Data beside the program)");
  cli.add_option("--port", port, "serve on this port for this run")->check(CLI::Range(1, 65535));
  cli.add_flag("--headless", headless, "no window: log to the console, commands from standard input");
  CLI11_PARSE(cli, argc, argv);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::thread(watch_signals, signals).detach();

  orvane::remember_command_line(argv);
  auto& app = orvane::app();
  app.port_override = port;
  const auto run_dir = orvane::program_file().parent_path();
  orvane::compute_paths(run_dir, data_dir.empty() ? std::filesystem::path() : std::filesystem::absolute(data_dir));
  auto& console = orvane::Console::instance();
  auto confirm = [&](const std::string& q) { return console.confirm(q); };

  orvane::prepare_data_root(confirm);
  orvane::prepare_site();
  // The account service keeps the configured domain from the start on.
  orvane::ServerConfig site_config;
  site_config.load(app.paths.server_config());
  orvane::UserSessions user_sessions(app.sessions);
  orvane::LoginThrottle login_throttle;
  orvane::QqLogin qq_login(app.db, app.web_conf, app.config_ini, user_sessions);
  orvane::AccountService accounts(app.db, app.web_conf, app.config_ini, user_sessions, login_throttle,
                                  qq_login.sign_up_tickets(), orvane::mail_sender(),
                                  {site_config.get("域名"), [&app] { return app.server ? app.server->port() : 0; }});
  orvane::ProfileService profiles(app.db, orvane::grade_cache(), orvane::user_keys(), user_sessions, app.web_conf);
  orvane::GradeService grade_service(app.db, orvane::grade_cache(), app.web_conf);
  orvane::Services services{
      .paths = app.paths,
      .db = app.db,
      .settings = app.web_conf,
      .pay_conf = app.pay_conf,
      .sessions = app.sessions,
      .config_ini = app.config_ini,
      .grades = orvane::grade_cache(),
      .user_keys = orvane::user_keys(),
      .visits = orvane::visit_counters(),
      .accounts = accounts,
      .qq_login = qq_login,
      .profiles = profiles,
      .grade_service = grade_service,
  };
  if (!orvane::start_server(services)) {
    std::cout.flush();
    std::_Exit(1);
  }
  orvane::scheduler().start();
  orvane::docking_deliveries().start();
  std::cout << orvane::status_text() << "输入 help 查看命令" << std::endl;

  console.add_command("restart", "保存数据并重新启动", [](const std::string&, std::ostream&) {
    orvane::save_stores();
    orvane::restart_program(2);
  });
  std::thread([&] {
    if (console.run(std::cin, std::cout)) request_stop();
  }).detach();

  std::unique_lock lock(stop_mutex);
  stop_signal.wait(lock, [] { return stop_requested; });
  lock.unlock();
  shut_down(0);
}
