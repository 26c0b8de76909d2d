// Orvane Shop: prepares the data folder, serves the shop and runs its jobs.
// This file is the composition root: it builds the storage, the caches, the
// domain services, the routes and the server, in that order, and listens last.
#include <CLI/CLI.hpp>
#include <csignal>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "api/filters.h"
#include "api/routes.h"
#include "api/server_settings_routes.h"
#include "api/update_routes.h"
#include "api/services.h"
#include "catalogue/goods.h"
#include "catalogue/content_tables.h"
#include "catalogue/keys.h"
#include "catalogue/menus.h"
#include "catalogue/site_settings.h"
#include "catalogue/sorts.h"
#include "host/bootstrap.h"
#include "host/config_editor.h"
#include "host/console.h"
#include "host/host_actions.h"
#include "host/host_commands.h"
#include "host/main_window.h"
#include "host/postgres_setup.h"
#include "host/program_replace.h"
#include "host/program_update.h"
#include "host/status_check.h"
#include "host/platform.h"
#include "host/startup.h"
#include "integrations/announcements.h"
#include "integrations/http_client.h"
#include "integrations/http_fetch.h"
#include "integrations/mail_sender.h"
#include "integrations/robot_program.h"
#include "integrations/qiniu_token.h"
#include "integrations/tool_list.h"
#include "integrations/uploaded_files.h"
#include "orders/after_sales.h"
#include "orders/delivery_mail.h"
#include "orders/docking_delivery.h"
#include "orders/fulfilment.h"
#include "orders/order_admin.h"
#include "orders/order_service.h"
#include "orders/payment.h"
#include "payments/channel_admin.h"
#include "payments/channel_payments.h"
#include "payments/code_pay/amount_reservations.h"
#include "payments/code_pay/code_pay.h"
#include "payments/code_pay/code_pay_limits.h"
#include "payments/code_pay/phone_heartbeat.h"
#include "payments/gateway_poll.h"
#include "payments/gateways/alipay_f2f.h"
#include "payments/gateways/epay.h"
#include "payments/gateways/feiyun.h"
#include "payments/gateways/xunhupay.h"
#include "payments/money_admin.h"
#include "payments/payment_callbacks.h"
#include "payments/proven_payments.h"
#include "payments/refill_cards.h"
#include "payments/top_up.h"
#include "market/card_market.h"
#include "market/sub_sites.h"
#include "market/withdrawals.h"
#include "storage/instance_locks.h"
#include "storage/program_settings.h"
#include "storage/shop_storage.h"
#include "tasks/job_gate.h"
#include "tasks/jobs.h"
#include "tasks/maintenance.h"
#include "tasks/scheduler.h"
#include "users/accounts.h"
#include "users/caller.h"
#include "users/grades.h"
#include "users/login_codes.h"
#include "users/login_throttle.h"
#include "users/profiles.h"
#include "users/qq_login.h"
#include "users/sessions.h"
#include "users/user_keys.h"
#include "util/background_worker.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/strings.h"
#include "web/route_table.h"
#include "web/server.h"
#include "web/templates.h"

namespace {

// The stop flag is shared by the signal thread, the console thread and the main thread, so every
// read and write holds stop_mutex. It goes from false to true once and is never reset: a stop
// cannot be taken back.
std::mutex stop_mutex;
std::condition_variable stop_signal;
bool stop_requested = false;

// May be called from several threads and more than once; a repeated call changes nothing. The flag
// is set under the lock so that a waiter cannot check it, miss the change and then sleep through
// the notification. Notifying after the lock is released spares the woken thread from waiting for
// it again.
void request_stop() {
  {
    std::lock_guard lock(stop_mutex);
    stop_requested = true;
  }
  stop_signal.notify_all();
}

// Reads the flag without waiting. The main window gets this function, so a stop asked for by a
// signal or on the console can be noticed there too.
bool stop_was_requested() {
  std::lock_guard lock(stop_mutex);
  return stop_requested;
}

// The predicate covers two cases: a wake-up without a stop, which goes back to sleep, and a stop
// requested before this call, which returns at once.
void wait_for_stop() {
  std::unique_lock lock(stop_mutex);
  stop_signal.wait(lock, [] { return stop_requested; });
}

// Signals are taken by one thread with sigwait, so the stop runs as ordinary code.
void watch_signals(sigset_t set) {
  // sigwait needs both signals blocked in all threads, which main arranges before it starts the
  // first one. The thread handles one signal and ends; later ones stay blocked, so a second Ctrl+C
  // does not cut the shutdown short.
  int sig = 0;
  sigwait(&set, &sig);
  orvane::log_info("收到退出信号");
  request_stop();
}

// _Exit runs no destructors and does not flush streams, hence the flush before it. Detached
// threads hold references to main's local objects. Ending the process here, without leaving main,
// keeps those objects alive for as long as the threads can run.
[[noreturn]] void exit_now(int code) {
  std::cout.flush();
  std::_Exit(code);
}

}  // namespace

// Nearly all of the shop's objects are locals of this function and refer to one another, so they
// are declared in order of dependency: a new service goes below everything it takes. Where two
// parts need each other, an empty std::function is declared early, captured by reference and
// filled in later; install_robot and restart_shop work this way. After start-up the main thread
// runs the window or waits for the stop, then shuts down step by step.
int main(int argc, char** argv) {
  using namespace orvane;
  CLI::App cli{"Orvane Shop"};
  std::string data_dir;
  // Stays 0 when --port is absent. The range check refuses 0 on the command line, so the value can
  // stand for "not given".
  int port = 0;
  bool headless = false;
  cli.add_option("--data", data_dir, "data folder (default: Data beside the program)");
  cli.add_option("--port", port, "serve on this port for this run")->check(CLI::Range(1, 65535));
  cli.add_flag("--headless", headless, "no window: log to the console, commands from standard input");
  std::string import_file;
  cli.add_option("--import-sqlite", import_file,
                 "copy this SQLite shop database into the empty PostgreSQL database named by PostgreSQL连接, then exit");
  // This macro returns from main on a bad option and on --help. At this point no thread runs and
  // no data folder has been touched.
  CLI11_PARSE(cli, argc, argv);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // New threads inherit the signal mask, so this comes before the first one is created. A thread
  // with these signals unblocked could take one with its default action, which ends the process
  // before the stores are saved.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the other side has closed would otherwise raise SIGPIPE and end the
  // whole process; ignored, the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread(watch_signals, signals).detach();

  // Comes before all restart_program calls in this function, the first of which may follow
  // directly below.
  remember_command_line(argv);
  // An update whose program never came up goes back to the program before it.
  if (roll_back_failed_update(program_file(), current_time())) {
    std::cout << "新版本未能启动，已恢复更新前的程序" << std::endl;
    restart_program(1);
  }
  Console console;
  auto confirm = [&](const std::string& q) { return console.confirm(q); };

  // Storage: the data folder, 配置.conf, the database and the stores.
  ShopStorage storage;
  // An empty path means no --data was given. A relative one is resolved against the working
  // directory, not the program's folder: "--data shop" started in /srv becomes /srv/shop.
  storage.paths = compute_paths(program_file().parent_path(),
                                data_dir.empty() ? std::filesystem::path() : std::filesystem::absolute(data_dir));
  storage.config_ini.set_file(storage.paths.config_ini);
  prepare_data_root(storage.paths, storage.config_ini, confirm);
  prepare_site(storage.paths, storage.config_ini);
  // The import is a run of its own: it ends the process before open_storage, with exit code 0 on
  // success and 1 on failure. The server configuration is loaded by hand here because
  // postgres_conninfo reads the connection from it.
  if (!import_file.empty()) {
    storage.server_config.load(storage.paths.server_config());
    const PostgresImport report = import_sqlite_file(std::filesystem::absolute(import_file),
                                                     postgres_conninfo(storage.server_config),
                                                     storage.paths.data_root / "临时");
    std::cout << describe_import(report) << std::endl;
    exit_now(report.ok ? 0 : 1);
  }
  // Everything below works on storage.db, so a failed opening ends the run. The data is upgraded
  // before the caches load, so they read rows in their current form.
  if (!open_storage(storage)) exit_now(1);
  upgrade_data(storage);

  // Caches, filled before the first request can need them.
  GradeCache grades;
  UserKeyMap api_keys;
  // Watching is set up before the first load, so a change made by another instance while the
  // caches fill is not left unwatched.
  if (storage.db.kind() == DatabaseKind::Postgres) {
    // Other instances on the database change grades and keys too.
    grades.watch(storage.db);
    api_keys.watch(storage.db);
  }
  grades.load(storage.db);
  // Every purpose's secret derives from a master made here on first start.
  storage.settings.secret_for("order-tag");
  api_keys.load(storage.db, storage.settings.secret_for("api-key"));
  MailSender mail;
  // Configured from the settings as they stand at start. AccountService, DeliveryMailer and
  // SiteSettings are given this same object.
  mail.configure(mail_settings_from(storage.settings));

  // Outgoing calls that name no timeout or proxy of their own take these.
  auto seconds_setting = [&storage](const char* key) {
    // Plain text-to-number reading, so despite its name it also serves the response limit in KB
    // below.
    return static_cast<long>(to_int64(program_setting(storage.config_ini, key)));
  };
  // A negative limit is raised to 0 before the cast, because as an unsigned size it would turn
  // into a huge number. The KB value is then turned into bytes: 2048 becomes 2,097,152.
  set_http_defaults({seconds_setting("外部请求连接超时秒数"), seconds_setting("外部请求读取超时秒数"),
                     program_setting(storage.config_ini, "外部请求代理"),
                     static_cast<std::size_t>(std::max<long>(0, seconds_setting("外部请求最大响应KB"))) * 1024});

  // Outside calls run on their own worker.
  BackgroundWorker outside_calls;
  outside_calls.start();
  // Called once here and later by the jobs. It posts the download and returns, so neither the
  // start nor a job waits for it. The address is read when the work runs, so a change made while
  // it is queued still counts.
  auto refresh_tools = [&storage, &outside_calls] {
    outside_calls.post("资源工具列表", [&storage] {
      refresh_tool_list(storage.tool_list, storage.paths.data_dir / "Tool.json", storage.config_ini,
                        program_setting(storage.config_ini, "资源工具地址"));
    });
  };
  refresh_tools();

  // Domain services and what the routes see of them.
  // The port is known once the server listens; mailed links compare with it.
  std::atomic<std::uint16_t> listening_port{0};
  UserSessions user_sessions(storage.sessions());
  LoginThrottle login_throttle(storage.throttle_store("login"));
  // Links that log someone in carry these; the desktop window's back-end
  // button asks for one with login_codes.issue_login_code(Caller::kAdministratorId).
  LoginCodes login_codes(user_sessions, storage.codes);
  // Built ahead of AccountService, which takes this object's sign-up tickets.
  QqLogin qq_login(storage.db, storage.settings, storage.config_ini, login_codes, storage.codes);
  // The port is passed as a function because the server does not exist yet: a plain number taken
  // here would stay 0. The variable is atomic since this thread stores the port while request
  // threads may read it.
  AccountService accounts(storage.db, storage.settings, storage.config_ini, user_sessions, login_throttle,
                          qq_login.sign_up_tickets(), mail,
                          {storage.server_config.get("域名"), [&listening_port] { return listening_port.load(); }},
                          {storage.codes, storage.throttle_store("sign_up")});
  ProfileService profiles(storage.db, grades, api_keys, user_sessions, storage.settings);
  GradeService grade_service(storage.db, grades, storage.settings);
  RequestFilters filters(storage.settings, storage.sessions(), api_keys, *storage.visits);
  GoodsService goods(storage.db, grades);
  SortService sorts(storage.db);
  KeyService keys(storage.db);
  // Instances sharing a PostgreSQL database: this one's number, held as a lock.
  InstanceLocks instance_locks(storage.db);
  // Locks are started on PostgreSQL only, and a failure is logged without stopping the shop. The
  // start comes before the mailer and the docking worker because both are given
  // instance_locks.id().
  if (storage.db.kind() == DatabaseKind::Postgres && !instance_locks.start())
    log_error("实例锁连接失败：多个实例共用数据库时，邮件与定时任务可能重复");
  DeliveryMailer delivery_mail(mail, outside_calls, storage.settings, &storage.db, instance_locks.id());
  // The counterpart of the shutdown, which leaves unsent mails in their table. Those mails go
  // through outside_calls, which is already running here.
  delivery_mail.resume();
  DockingDeliveries docking(storage.db, storage.settings, &delivery_mail, instance_locks.id());
  // Docking is built first and knows nothing of Fulfilment; the link back is the callback, which
  // wakes the docking worker.
  Fulfilment fulfilment(storage.db, grades, storage.settings, [&docking] { docking.wake(); }, &delivery_mail);
  OrderService orders(storage.db, grades, storage.settings, fulfilment);
  PhoneHeartbeat phone;
  XunhupayGateway xunhupay(storage.pay_conf, storage.settings);
  AlipayGateway alipay(storage.pay_conf, storage.settings);
  FeiyunGateway feiyun(storage.pay_conf, storage.settings);
  EpayGateway epay(storage.settings, &storage.db);
  // Filled by position, in a different order from the declarations above, so check the struct
  // before adding one. It holds addresses only: the four gateways must live as long as the
  // channels and callbacks that use them.
  const Gateways gateways{&xunhupay, &epay, &feiyun, &alipay};
  ProvenPayments proven_payments(storage.db, fulfilment);
  // The highest amount is read from the settings at each call, so a change needs no restart.
  // CodePay, TopUpService and the jobs share this one object and so see the same reservations.
  AmountReservations pay_amounts([&storage] { return to_int64(storage.settings.text("kelpay_max")); }, &storage.db);
  // Reservations kept in the database are loaded before the server can take requests, so amounts
  // already promised to waiting payers are known from the first one.
  pay_amounts.load(storage.db, current_time(), code_pay_grace_seconds(storage.settings));
  // The robot helper's download is the update's robot mode, made below.
  std::function<void()> install_robot;
  // install_robot is captured by reference and is still empty here. Calling an empty std::function
  // throws, so the check turns a call that comes too early into no action.
  RobotProgram robot(storage.config_ini,
                     {storage.paths.run_dir, kDefaultQrImage, start_program, [&install_robot] {
                        if (install_robot) install_robot();
                      }});
  CodePay code_pay(storage.db, storage.settings, storage.config_ini, phone, pay_amounts, proven_payments, &robot);
  ChannelPayments channels(storage.db, gateways, code_pay);
  PaymentService payments(storage.db, fulfilment, channels);
  PaymentCallbacks payment_callbacks(storage.db, storage.settings, fulfilment, proven_payments, gateways);
  // The poll gets no gateways of its own, only PaymentCallbacks, which holds them.
  GatewayPoll gateway_poll(storage.db, payment_callbacks);
  MoneyAdmin money_admin(storage.db, proven_payments, &delivery_mail);
  OrderAdmin order_admin(storage.db, &delivery_mail);
  AfterSales after_sales(storage.db, storage.settings);
  // Wrong refill-card codes are counted apart from failed logins.
  LoginThrottle card_code_throttle(storage.throttle_store("card_code"));
  TopUpService top_ups(storage.db, storage.settings, payments, card_code_throttle, pay_amounts);
  RefillCardService refill_cards(storage.db);
  PaymentChannelAdmin channel_admin(storage.db, storage.pay_conf, phone);
  SiteSettings site_settings(storage.settings, mail);
  ContentService banners(storage.db, banner_table());
  ContentService news(storage.db, news_table());
  ContentService pages(storage.db, page_table());
  ContentService robot_words(storage.db, robot_word_table());
  MenuService menus(storage.db);
  AnnouncementCache announcements(storage.paths.data_dir, storage.config_ini);
  UploadedFiles files(storage.db, storage.paths.file_dir);
  QiniuTokens qiniu_tokens(storage.config_ini);
  Maintenance maintenance(storage.db, *storage.visits, storage.paths.log_dir());
  WithdrawalService withdrawals(storage.db, storage.settings);
  SubSiteService sub_sites(storage.db, storage.settings, storage.config_ini);
  CardMarket card_market(storage.db, storage.settings);
  // The initialisers must stand in the order in which the struct declares its members, or the code
  // does not compile. A new service is therefore inserted at the same place in both.
  Services services{
      .paths = storage.paths,
      .db = storage.db,
      .settings = storage.settings,
      .pay_conf = storage.pay_conf,
      .sessions = storage.sessions(),
      .config_ini = storage.config_ini,
      .tool_list = storage.tool_list,
      .grades = grades,
      .user_keys = api_keys,
      .visits = *storage.visits,
      .filters = filters,
      .goods = goods,
      .sorts = sorts,
      .keys = keys,
      .fulfilment = fulfilment,
      .orders = orders,
      .payments = payments,
      .order_admin = order_admin,
      .after_sales = after_sales,
      .accounts = accounts,
      .qq_login = qq_login,
      .login_codes = login_codes,
      .profiles = profiles,
      .grade_service = grade_service,
      .payment_callbacks = payment_callbacks,
      .proven_payments = proven_payments,
      .top_ups = top_ups,
      .refill_cards = refill_cards,
      .phone = phone,
      .code_pay = code_pay,
      .channel_admin = channel_admin,
      .robot = robot,
      .site_settings = site_settings,
      .banners = banners,
      .news = news,
      .pages = pages,
      .robot_words = robot_words,
      .menus = menus,
      .announcements = announcements,
      .files = files,
      .qiniu_tokens = qiniu_tokens,
      .maintenance = maintenance,
      .money_admin = money_admin,
      .withdrawals = withdrawals,
      .sub_sites = sub_sites,
      .card_market = card_market,
  };

  // Routes and the server; listening starts last.
  // The owner's side: status, server settings, updates. The restart needs
  // the server, which is made below.
  std::function<void()> restart_shop;
  HostStatus host_status;
  ConfigEditor config_editor(storage.server_config, storage.paths.server_config());
  UpdateSetup update_setup{
      .program_file = program_file(),
      .fetch_page = [](const std::string& url) {
        // A failed request and any status but 200 come back as an empty string, so the updater
        // cannot tell them from an empty page.
        const HttpResult page = http_get(url, 30);
        return page.ok && page.status == 200 ? page.body : std::string();
      },
      .remote_size = [](const std::string& url) { return remote_file_size(url); },
      .robot_folder = [&robot] { return robot.folder(); },
      .install_program = [&restart_shop](const std::filesystem::path& new_file) {
        // An empty reason means the program file was replaced, and only then does the shop
        // restart; otherwise the old program keeps running and the reason goes back to the caller.
        // restart_shop is captured by reference because it gets its value after the server is
        // made.
        std::string why = replace_program_file(program_file(), new_file, current_time());
        if (why.empty()) restart_shop();
        return why;
      },
      .start_robot = start_program,
  };
  ProgramUpdate program_update(storage.config_ini, update_setup);
  // Fills the callback RobotProgram was given earlier. The first check avoids queueing needless
  // work. The second runs on the worker, since another update may have begun while this one
  // waited. Without a download link nothing starts.
  install_robot = [&program_update, &outside_calls] {
    if (program_update.running()) return;
    outside_calls.post("机器人助手安装", [&program_update] {
      if (!program_update.running() && !program_update.check_robot().link.empty())
        (void)program_update.start(UpdateMode::Robot);
    });
  };

  RouteTable routes;
  register_all_routes(routes, services);
  register_update_routes(routes, storage.config_ini,
                         {.check = [&program_update] {
                            // One lookup feeds both the new version's text and the update flag, so
                            // the two cannot disagree within a reply.
                            const PublishedVersion published = program_update.check_latest_version();
                            return Json{{"version", version_text(kProgramVersion)},
                                        {"version_new", version_text(published.version)},
                                        {"version_type", kReleaseType},
                                        {"update", program_update.newer(published)}};
                          },
                          .detect = [&program_update] {
                            // False means nothing newer is published. Otherwise the result is true
                            // if an update is under way, whether this call started it or found one
                            // running.
                            if (!program_update.newer(program_update.check_latest_version())) return false;
                            program_update.set_force();
                            return program_update.start(UpdateMode::Program) || program_update.running();
                          }});
  register_server_settings_routes(
      routes, {.list = [&config_editor] {
                 Json items = Json::array();
                 for (const auto& item : config_editor.items())
                   items.push_back(Json{{"配置项", item.name}, {"配置值", item.value}});
                 return Json{{"items", items}, {"warning", ConfigEditor::kWarning}};
               },
               .set = [&config_editor](const std::vector<std::pair<std::string, std::string>>& changes) {
                 return config_editor.set(changes);
               },
               .restore_defaults = [&config_editor] { return config_editor.restore_defaults(); },
               .restart = [&restart_shop, &config_editor] {
                 // The port now in the configuration is handed over before the restart, because
                 // restart_shop ends in restart_program. The owner may have just edited it, so it
                 // can differ from the port this run serves on.
                 restart_on_port(static_cast<int>(to_int64(config_editor.get("端口"))));
                 restart_shop();
               }});
  routes.set_error_logger([](const std::string& text) { log_error(text); });
  TemplateStore templates;
  templates.set_dir(storage.paths.template_dir());
  WebServer server(server_options_from(storage.server_config, storage.paths, port), routes, templates);
  if (!server.start()) {
    log_message_box("启动失败", "网站启动失败！");
    exit_now(1);
  }
  // Until this store the port getter in AccountService gives 0.
  listening_port = server.port();
  log_info("网站已启动，端口 " + std::to_string(server.port()));

  // Periodic work and the delivery worker.
  auto poll_gateways = [&outside_calls, &gateway_poll] {
    // Posted to the worker, so a slow gateway holds up neither the scheduler nor its other jobs.
    outside_calls.post("支付结果查询", [&gateway_poll] { gateway_poll.run(); });
  };
  ShopJobs jobs(storage.db, storage.settings, *storage.visits, refresh_tools, poll_gateways,
                &pay_amounts);
  // A scheduled level's shared work runs on one instance; console runs always run.
  JobGate job_gate(storage.db, instance_locks);
  Scheduler scheduler([&jobs](JobLevel level, JobLog& log) { jobs.run(level, log); },
                      [&jobs, &job_gate](JobLevel level, JobLog& log) {
                        // When the gate refuses a level, its shared work is left to another
                        // instance, but run_local still does the part that belongs to this one.
                        // Dropping the else branch would leave that part undone here.
                        if (job_gate.admit(level, current_time()))
                          jobs.run(level, log);
                        else
                          jobs.run_local(level, log);
                      });
  // The scheduler and the docking worker start only after the server is listening, so a start that
  // failed on its port runs no jobs and makes no deliveries.
  scheduler.start();
  docking.start();

  // Reached only with a listening server. An updated program that ends earlier stays unconfirmed,
  // which is what the roll-back check at the top of main looks for.
  confirm_update_started(program_file());
  // Gives the early declared function its value. The updater, the settings routes and the host
  // actions hold references to it, so all of them restart the same way.
  restart_shop = [&] {
    save_stores(storage);
    server.stop();
    restart_program(2);
  };

  HostActions host_actions({
      .storage = storage,
      .status = host_status,
      .config = config_editor,
      .update = program_update,
      .scheduler = scheduler,
      .port = [&server] { return static_cast<int>(server.port()); },
      // The back-end link logs the owner in once: a two-minute code, never a token.
      .admin_login_link =
          [&login_codes](const std::string& base) {
            return base + "/admin/setToken.html?code=" + login_codes.issue_login_code(Caller::kAdministratorId);
          },
      .restart = [&restart_shop] { restart_shop(); },
  });
  // The console is fully set up here, before its thread starts reading commands below.
  console.set_status([&host_status] { return status_text(host_status.get()); });
  console.set_debug_switch([&filters](bool on) { filters.set_debug_logging(on); });
  register_host_commands(console, host_actions);

  // The self-check asks the outside, so it runs beside the start, not in its way.
  std::thread([&] {
    SelfCheckSetup check{
        .lookup_base = program_setting(storage.config_ini, "外网IP查询地址"),
        .port = static_cast<int>(server.port()),
        .started = server.running(),
        .key = storage.settings.secret_for("self-check"),
        .server_edition = is_server_edition(),
        .get = [](const std::string& url, long timeout) {
          const HttpResult reply = http_get(url, timeout);
          return reply.ok && reply.status == 200 ? reply.body : std::string();
        },
    };
    // The window and the console's status command read this same object, so until the check
    // finishes they show its initial state.
    host_status.set(run_self_check(check));
    std::cout << status_text(host_status.get()) << std::flush;
  }).detach();

  std::cout << "输入 help 查看命令" << std::endl;
  std::thread([&] {
    // Only a true result stops the shop; if the loop ends with false, the shop goes on without
    // console commands. The thread is detached because it may be blocked reading input when the
    // process ends.
    if (console.run(std::cin, std::cout)) request_stop();
  }).detach();

  // With a display the window owns the main thread until the owner exits.
  if (!headless && has_display() && window_supported()) {
    WindowSetup window{
        .actions = host_actions,
        .status = host_status,
        .update = program_update,
        .site_title = [&storage] { return storage.settings.text("title"); },
        .save_stores = [&storage] { save_stores(storage); },
        .debug_switch = [&filters](bool on) { filters.set_debug_logging(on); },
        .data_folder = [&storage] { return storage.paths.data_root.string(); },
        .address = [&storage](const char* key) { return program_setting(storage.config_ini, key); },
        .stop_requested = stop_was_requested,
    };
    // If the window ends with false, no stop is requested and the shop carries on without it,
    // waiting below for a signal or the console.
    if (run_main_window(window)) request_stop();
  }
  wait_for_stop();
  // Nothing new arrives while the workers finish; mails still queued stay
  // in their table for the next start.
  server.stop();
  // A running update is told to stop and then waited for, before the storage it may still use is
  // closed.
  program_update.stop();
  program_update.wait();
  // The scheduler and the docking worker stop before outside_calls because their work posts calls
  // to it. The other way round, they could queue work that nobody runs.
  scheduler.stop();
  docking.stop();
  outside_calls.stop();
  // Saved after the workers have stopped, so their last changes are included, and before the
  // database closes. exit_now runs no destructors, so whatever must be finished at exit has to be
  // done in this sequence.
  save_stores(storage);
  storage.db.close();
  log_info("已保存数据，程序退出");
  exit_now(0);
}
