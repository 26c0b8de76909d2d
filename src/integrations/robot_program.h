#pragma once
// The WeChat robot: a separate program on this machine that drives WeChat
// accounts and answers on a local HTTP port. The shop probes it, starts it
// when it does not answer, and passes its account calls through.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

class IniFile;

enum class RobotAction { Add, Exit, List };

struct RobotProgramSetup {
  std::filesystem::path run_dir;  // the robot's folder is "ravev" here unless the program settings name another
  std::string default_qr;         // payment QR of an account without its own
  // Starts the robot's program file; false when it could not be started.
  std::function<bool(const std::filesystem::path&)> start;
  // Starts the helper's download into its folder when it is not installed (does not wait).
  std::function<void()> install;
};

class RobotProgram {
 public:
  RobotProgram(IniFile& config_ini, RobotProgramSetup setup);

  // The robot's address for the action, starting the robot when it does not
  // answer; the failure carries the status the caller is told.
  Result<std::string> robot_endpoint(RobotAction action);

  // The robot's own message and code.
  Result<Done> add_account();
  Result<Done> remove_account(const std::string& id);
  // The robot's whole reply with the accounts moved to data.list, each with
  // its payment QR in "code".
  Result<Json> list_accounts();
  Result<Done> set_payment_code(const std::string& wxid, const std::string& code);

  // The wxid of the account whose "id" is n, or "". Payments only probe:
  // the robot is never started here, and its list is reused for a while so a
  // burst of orders asks once.
  std::string account_wxid(std::int64_t n);

  std::filesystem::path folder() const;

 private:
  std::optional<std::string> running_base();  // "http://127.0.0.1:port" when /ok answers
  std::string payment_code(const Json& wxid) const;

  IniFile& ini_;
  RobotProgramSetup setup_;
  std::mutex list_mutex_;
  std::chrono::steady_clock::time_point list_time_{};
  bool list_cached_ = false;
  Json list_;  // accounts of the last probe (empty array when it failed)
};

// The progress of the robot's installation as shown: at most two decimals,
// 0 when unset.
std::string install_progress_text(const std::string& stored);
// Whether a wxid can be a key of the robot's section in Config.ini.
bool usable_wxid(const std::string& wxid);

}  // namespace orvane
