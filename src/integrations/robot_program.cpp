#include "integrations/robot_program.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "integrations/http_client.h"
#include "storage/ini_file.h"
#include "storage/program_settings.h"
#include "util/escaping.h"
#include "util/strings.h"

namespace orvane {
namespace {

constexpr const char* kSection = "微信机器人";
constexpr const char* kCodeSection = "配置_机器人收款码";
constexpr const char* kInstalledMarker = "Tarvik.dll";
constexpr const char* kProgramFile = "Mirelo.exe";
constexpr long kTimeoutSeconds = 5;
constexpr auto kListLifetime = std::chrono::seconds(10);

constexpr const char* kProgress = "正在初始化，进度：";
constexpr const char* kStartFailed = "启动云挂插件失败，请通过远程桌面以管理员身份运行发卡网";
constexpr const char* kStarting = "云挂机正在初始化，请5秒后重试";
constexpr const char* kBadAnswer = "云挂插件返回异常";
constexpr const char* kEmptyList = "获取列表失败，请 [添加] 云挂微信";
constexpr const char* kBadParameter = "参数错误";

const char* path_of(RobotAction action) {
  switch (action) {
    case RobotAction::Add:
      return "/add";
    case RobotAction::Exit:
      return "/exit";
    case RobotAction::List:
      break;
  }
  return "/list";
}

// Only the body is returned, so callers see an empty string, not an error, when nothing came back.
std::string robot_get(const std::string& url) {
  HttpRequestOptions options;
  options.timeout_seconds = kTimeoutSeconds;
  options.connect_timeout_seconds = kTimeoutSeconds;
  options.direct = true;
  return http_request(url, options).body;
}

std::optional<double> progress_of(const std::string& stored) {
  const std::string text = trim(stored);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be one finite number: "45.5" is accepted, while "45%", "inf" and "nan"
  // count as unset.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// An integer given as a JSON number or as its decimal text.
std::optional<std::int64_t> whole_number(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  // Eighteen characters always fit in 64 bits, so stoll below cannot throw for overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (std::size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  return std::stoll(text);
}

// The robot's {"message","code"} passed on as it came.
Result<Done> passed_on(const std::string& body) {
  const Json answer = Json::parse(body, nullptr, false);
  if (!answer.is_object() || !answer.contains("message") || !answer["message"].is_string() || !answer.contains("code"))
    return fail(kInternal, kBadAnswer);
  const auto code = whole_number(answer["code"]);
  // The code must fit an int before the cast below; a larger one would turn into some other
  // status.
  if (!code || *code < INT32_MIN || *code > INT32_MAX) return fail(kInternal, kBadAnswer);
  const std::string message = answer["message"].get<std::string>();
  if (*code == kOk) return Done{message};
  return fail(static_cast<int>(*code), message);
}

// The accounts array of a /list answer, or null when the answer has none.
Json* accounts_of(Json& answer) {
  if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_object()) return nullptr;
  Json& data = answer["data"];
  if (!data.contains("data") || !data["data"].is_array()) return nullptr;
  return &data["data"];
}

bool is_site_address(const std::string& code) {
  return starts_with(code, "http://") || starts_with(code, "https://") || starts_with(code, "/");
}

}  // namespace

std::string install_progress_text(const std::string& stored) {
  const double rounded = std::round(progress_of(stored).value_or(0) * 100) / 100;
  char text[64];
  // A small negative such as -0.001 rounds to minus zero, which would print with its sign.
  std::snprintf(text, sizeof text, "%.2f", rounded == 0 ? 0.0 : rounded);
  std::string out = text;
  // The fixed two decimals protect whole tens: "100.00" loses its zeros down to "100." and then
  // the dot, and 12.50 becomes "12.5".
  out.erase(out.find_last_not_of('0') + 1);
  if (out.back() == '.') out.pop_back();
  return out;
}

bool usable_wxid(const std::string& wxid) {
  // These characters have a meaning in an ini file: as part of a key they could end it early, open
  // a section or begin a new line.
  return !wxid.empty() && wxid.find_first_of("=[]\r\n") == std::string::npos;
}

RobotProgram::RobotProgram(IniFile& config_ini, RobotProgramSetup setup)
    : ini_(config_ini), setup_(std::move(setup)), list_(Json::array()) {}

std::filesystem::path RobotProgram::folder() const {
  const std::string configured = program_setting(ini_, "微信机器人目录");
  return configured.empty() ? setup_.run_dir / "ravev" : std::filesystem::path(configured);
}

// The port is read from the ini file on each call, so a robot that comes back on another port is
// found. A missing or out-of-range port counts as not running.
std::optional<std::string> RobotProgram::running_base() {
  const auto port = whole_number(Json(trim(ini_.read("port", kSection))));
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  const std::string base = "http://127.0.0.1:" + std::to_string(*port);
  if (robot_get(base + "/ok").empty()) return std::nullopt;
  return base;
}

Result<std::string> RobotProgram::robot_endpoint(RobotAction action) {
  const std::filesystem::path dir = folder();
  std::error_code ec;
  // Until the helper is installed only the progress of its download shows.
  if (!std::filesystem::exists(dir / kInstalledMarker, ec)) {
    if (setup_.install) setup_.install();
    return fail(kInternal, kProgress + install_progress_text(ini_.read("安装进度", kSection)));
  }
  if (auto base = running_base()) return *base + path_of(action);
  // Even a successful start ends in a failure: the robot has not answered yet, so the caller is
  // told to wait and must call again.
  if (!setup_.start || !setup_.start(dir / kProgramFile)) return fail(kInternal, kStartFailed);
  const std::string progress = ini_.read("安装进度", kSection);
  if (progress_of(progress) == 100.0) return fail(kInternal, kStarting);
  return fail(kInternal, kProgress + install_progress_text(progress));
}

Result<Done> RobotProgram::add_account() {
  auto endpoint = robot_endpoint(RobotAction::Add);
  if (!endpoint) return endpoint.failure();
  return passed_on(robot_get(*endpoint));
}

Result<Done> RobotProgram::remove_account(const std::string& id) {
  auto endpoint = robot_endpoint(RobotAction::Exit);
  if (!endpoint) return endpoint.failure();
  return passed_on(robot_get(*endpoint + "?id=" + url_encode(id)));
}

// Anything that cannot be a key, and a key with no code stored, gets the default QR.
std::string RobotProgram::payment_code(const Json& wxid) const {
  std::string code;
  if (wxid.is_string() && usable_wxid(wxid.get<std::string>())) code = ini_.read(wxid.get<std::string>(), kCodeSection);
  return code.empty() ? setup_.default_qr : code;
}

Result<Json> RobotProgram::list_accounts() {
  auto endpoint = robot_endpoint(RobotAction::List);
  if (!endpoint) return endpoint.failure();
  const std::string body = robot_get(*endpoint);
  if (body.empty()) return fail(kInternal, kEmptyList);
  Json answer = Json::parse(body, nullptr, false);
  Json* accounts = accounts_of(answer);
  if (!accounts) return fail(kInternal, kBadAnswer);
  for (Json& account : *accounts)
    if (account.is_object()) account["code"] = payment_code(account.value("wxid", Json()));
  // The array is moved out before erase destroys it, and accounts must not be used afterwards.
  // {"data":{"data":[...]}} leaves as {"data":{"list":[...]}}.
  Json list = std::move(*accounts);
  Json& data = answer["data"];
  data.erase("data");
  data["list"] = std::move(list);
  return answer;
}

Result<Done> RobotProgram::set_payment_code(const std::string& wxid, const std::string& code) {
  // A line break in the code would spill into another ini line. The cast matters where char is
  // signed: UTF-8 bytes from 0x80 up would be negative and be refused as control characters.
  const bool plain_code = std::none_of(code.begin(), code.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (!usable_wxid(wxid) || !plain_code || !is_site_address(code)) return fail(kInternal, kBadParameter);
  if (!ini_.write(wxid, code, kCodeSection)) return fail(kInternal, "设置失败");
  return Done{"设置成功"};
}

std::string RobotProgram::account_wxid(std::int64_t n) {
  // Held through the probe as well, so callers arriving together wait for one request and then
  // read its list.
  std::lock_guard lock(list_mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!list_cached_ || now - list_time_ >= kListLifetime) {
    list_ = Json::array();
    std::error_code ec;
    if (std::filesystem::exists(folder() / kInstalledMarker, ec)) {
      if (auto base = running_base()) {
        Json answer = Json::parse(robot_get(*base + path_of(RobotAction::List)), nullptr, false);
        if (Json* accounts = accounts_of(answer)) list_ = std::move(*accounts);
      }
    }
    // A failed probe is cached too: for the next ten seconds the empty list answers, and a robot
    // that is down does not delay each call by its timeouts.
    list_cached_ = true;
    list_time_ = now;
  }
  for (const Json& account : list_) {
    // An id that is no whole number gives an empty optional, which never equals n, so the entry is
    // skipped; both 3 and "3" match 3.
    if (!account.is_object() || whole_number(account.value("id", Json())) != n) continue;
    const Json wxid = account.value("wxid", Json());
    return wxid.is_string() ? wxid.get<std::string>() : std::string();
  }
  return {};
}

}  // namespace orvane
