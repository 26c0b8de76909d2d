#pragma once
// The owner's commands, shared by the console and the window: each returns
// the text to show; questions go through the caller's ConfirmFn.
#include <functional>
#include <string>
#include <vector>

#include "host/startup.h"
#include "util/result.h"

namespace orvane {

struct ShopStorage;
class HostStatus;
class ConfigEditor;
class ProgramUpdate;
class Scheduler;

struct HostContext {
  ShopStorage& storage;
  HostStatus& status;
  ConfigEditor& config;
  ProgramUpdate& update;
  Scheduler& scheduler;
  std::function<int()> port;  // the port the server listens on
  // The back-end address for the base "http://host:port": carries a one-time login code.
  std::function<std::string(const std::string& base)> admin_login_link;
  // Saves the stores, stops the server and starts the program again (does not return).
  std::function<void()> restart;
};

struct OpenLinks {
  std::string front, back;
  bool external = false;
};

class HostActions {
 public:
  explicit HostActions(HostContext context) : c_(std::move(context)) {}

  // The front end and the back end through the external address when the self-check passed.
  OpenLinks open_links(bool external) const;
  OpenLinks open_links() const;
  // The warning shown before the back end opens while the administrator keeps the default name ("" when not).
  std::string default_admin_warning() const;

  // The port dialog's prompt; change_port saves the item (message and whether it was saved).
  std::string port_prompt() const;
  Result<Done> change_port(const std::string& input);
  void restart_on_new_port();

  std::string config_listing() const;
  Result<Done> set_config(const std::string& name, const std::string& value);
  Result<Done> restore_config_defaults();

  Result<Done> adapt_proxy(const std::string& domain);

  // "重置发卡网": two questions, then the reset is scheduled and the program restarts.
  std::string reset_shop(const ConfirmFn& confirm);
  // "从老版本导入数据"
  std::string import_data(const std::string& program_path, const ConfirmFn& confirm);
  // "重置管理员"
  std::string reset_admin(const ConfirmFn& confirm);
  // Copies a SQLite shop database (the shop's own data.db when no file is
  // named) into the empty PostgreSQL database of PostgreSQL连接.
  std::string import_sqlite(const std::string& file) const;
  std::vector<std::string> run_jobs(const std::string& level, bool& known) const;

  HostContext& context() { return c_; }

 private:
  HostContext c_;
};

}  // namespace orvane
