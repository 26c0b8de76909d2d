// The WeChat robot over real HTTP: the robot's status, its account calls
// passed through, payment QR settings, the binding key and robot channels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "api_test_support.h"
#include "loopback_server.h"
#include "payment_test_support.h"
#include "storage/ini_file.h"
#include "users/bind_key.h"

namespace orvane::test {
namespace {

// Checks the shop's robot routes against a loopback server that plays the robot and records each
// call it gets. Before each test the fixture points the shop's ini file at that server's port and
// puts the plugin files into a known state. A test then sets the robot's answers, calls the shop
// over HTTP and compares both the shop's reply and the calls that reached the robot. The later
// tests also follow the stored payment codes from the ini file into the account list and into a
// paid order.
constexpr const char* kDefaultQr = "/image/pay/qrcode.png";
constexpr const char* kStartFailed = "启动云挂插件失败，请通过远程桌面以管理员身份运行发卡网";

// The robot program's local interface as the shop uses it.
class FakeRobot {
 public:
  // Bodies sent back word for word, so a test can also make the robot answer with something that
  // is not JSON.
  struct Answers {
    bool silent = false;  // /ok answers with an empty body
    std::string add = R"({"message":"请扫码登录","code":0,"data":{"qr":"x"}})";
    std::string exit = R"({"message":"已退出","code":0})";
    std::string list = R"({"message":"ok","code":0,"data":{"data":[],"total":0}})";
  };
  // Clearing the calls along with the new answers lets a test count just the calls made since its
  // last set().
  void set(Answers answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
    calls_.clear();
  }
  // Returns a copy taken under the lock, so the caller can go through it while serve() adds more.
  std::vector<GatewayCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int port() const { return server_.port(); }

 private:
  void serve(int client) {
    auto call = read_call(client);
    if (!call) return;
    std::string body;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer goes out, so a test that has the shop's reply also finds the
      // call here.
      calls_.push_back(*call);
      // A path not named here is still recorded and gets status 200 with an empty body.
      if (call->path == "/ok") body = answers_.silent ? "" : "ok";
      if (call->path == "/add") body = answers_.add;
      if (call->path == "/exit") body = answers_.exit;
      if (call->path == "/list") body = answers_.list;
    }
    send_answer(client, 200, body);
  }

  mutable std::mutex mutex_;
  Answers answers_;
  std::vector<GatewayCall> calls_;
  // Declared last on purpose: members are built in order and destroyed in reverse, so the server
  // starts after the mutex, answers and calls its handler uses, and ends before them.
  LoopbackServer server_{[this](int client) { serve(client); }};
};

class RobotTest : public SharedShopTest {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the base one of the same name, so the shared shop has to be
    // started by hand here, and shut down the same way in TearDownTestSuite.
    SharedShopTest::SetUpTestSuite();
    robot_ = new FakeRobot();
    robot_dir_ = new TempDir();
  }
  static void TearDownTestSuite() {
    delete robot_;
    delete robot_dir_;
    SharedShopTest::TearDownTestSuite();
  }
  // Installed, answering, nothing in progress.
  void SetUp() override {
    // Empty braces give the default Answers and drop the calls of the test before.
    robot_->set({});
    ini().write("微信机器人目录", dir().string(), "程序设置");
    // The shop finds the robot through this port, so its calls land on the loopback server.
    ini().write("port", std::to_string(robot_->port()), "微信机器人");
    ini().write("安装进度", "", "微信机器人");
    // The presence of this file is what makes the robot count as installed; the first test removes
    // it to get the progress message instead.
    std::ofstream(dir() / "Tarvik.dll") << "x";
    // A program left by an earlier test could otherwise be started in this one.
    std::filesystem::remove(dir() / "Mirelo.exe");
  }
  static IniFile& ini() {
    static IniFile file;
    // Set again on each call, while the object itself lives for the whole run.
    file.set_file(shop().data_dir() / "数据" / "Config.ini");
    return file;
  }
  static const std::filesystem::path& dir() { return robot_dir_->path(); }
  static FakeRobot& robot() { return *robot_; }

 private:
  static FakeRobot* robot_;
  static TempDir* robot_dir_;
};
FakeRobot* RobotTest::robot_ = nullptr;
TempDir* RobotTest::robot_dir_ = nullptr;

const char* const kRobotRoutes[] = {"/api/robot/wechat/add", "/api/robot/wechat/del", "/api/robot/wechat/list"};

TEST_F(RobotTest, NotInstalledEveryRouteShowsTheProgressAndCallsNothing) {
  std::filesystem::remove(dir() / "Tarvik.dll");
  // The progress is shown with two decimals, so 12.345 is expected as 12.35.
  ini().write("安装进度", "12.345", "微信机器人");
  for (const char* route : kRobotRoutes) {
    const Json reply = admin(route, {{"id", "1"}});
    EXPECT_EQ(reply["code"], 2000) << route;
    EXPECT_EQ(reply["message"], "正在初始化，进度：12.35") << route;
  }
  EXPECT_TRUE(robot().calls().empty());
}

TEST_F(RobotTest, SilentRobotIsStartedOrTheOwnerIsToldWhy) {
  struct Case {
    const char* name;
    const char* program;  // Mirelo.exe's text, nullptr: absent
    bool executable;
    const char* progress;
    const char* message;
  };
  // The first two cases cannot start the program and get the same advice. The last two start it,
  // and the stored progress picks the message: 100 asks for a retry in five seconds, 55.555 is
  // shown as 55.56.
  const Case cases[] = {
      {"missing", nullptr, false, "", kStartFailed},
      {"not executable", "#!/bin/sh\n", false, "", kStartFailed},
      {"started, installed", "#!/bin/sh\nexit 0\n", true, "100", "云挂机正在初始化，请5秒后重试"},
      {"started, installing", "#!/bin/sh\nexit 0\n", true, "55.555", "正在初始化，进度：55.56"},
  };
  for (const auto& c : cases) {
    FakeRobot::Answers silent;
    silent.silent = true;
    robot().set(silent);
    // Writing over an existing file keeps its permission bits, so it is removed first; otherwise
    // an executable bit could carry over from one case to the next.
    std::filesystem::remove(dir() / "Mirelo.exe");
    if (c.program) std::ofstream(dir() / "Mirelo.exe") << c.program;
    if (c.executable) std::filesystem::permissions(dir() / "Mirelo.exe", std::filesystem::perms::owner_all);
    ini().write("安装进度", c.progress, "微信机器人");
    const Json reply = admin("/api/robot/wechat/add");
    EXPECT_EQ(reply["code"], 2000) << c.name;
    EXPECT_EQ(reply["message"], c.message) << c.name;
    const auto calls = robot().calls();
    // The shop asks /ok, gets an empty body and stops there: /add must not be sent to a robot that
    // is not answering.
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].path, "/ok") << c.name;
  }
}

TEST_F(RobotTest, AccountCallsPassTheRobotsMessageAndCode) {
  struct Case {
    const char* route;
    Json params;
    std::string add, exit;
    int code;
    const char* message;
  };
  // The robot's own message and code pass through, even 404. A body that is not JSON becomes code
  // 2000 with the shop's message.
  const Case cases[] = {
      {"/api/robot/wechat/add", Json::object(), R"({"message":"请扫码登录","code":0})", "", 0, "请扫码登录"},
      {"/api/robot/wechat/add", Json::object(), "<html>busy</html>", "", 2000, "云挂插件返回异常"},
      {"/api/robot/wechat/del", {{"id", "wx a&b=c"}}, "", R"({"message":"没有该账号","code":404})", 404, "没有该账号"},
  };
  for (const auto& c : cases) {
    FakeRobot::Answers answers;
    answers.add = c.add;
    answers.exit = c.exit;
    robot().set(answers);
    const Json reply = admin(c.route, c.params);
    EXPECT_EQ(reply["code"], c.code) << c.route << " " << c.add << c.exit;
    EXPECT_EQ(reply["message"], c.message) << c.route;
    EXPECT_EQ(reply["data"], Json::object()) << c.route;
    const auto calls = robot().calls();
    // The /ok check comes first, then the account call itself.
    ASSERT_EQ(calls.size(), 2u) << c.route;
    EXPECT_EQ(calls[0].path, "/ok");
    EXPECT_EQ(calls[1].path, c.params.contains("id") ? "/exit" : "/add");
    // The id holds a space, an ampersand and an equals sign, which would break it into several
    // form fields if it were sent unencoded.
    if (c.params.contains("id")) { EXPECT_EQ(field_of(calls[1].fields, "id"), c.params["id"]) << "sent encoded, arrives whole"; }
  }
}

TEST_F(RobotTest, ListAddsPaymentCodesAndMovesTheAccounts) {
  FakeRobot::Answers answers;
  answers.list =
      R"({"message":"获取成功","code":0,"data":{"total":2,"data":[{"id":1,"wxid":"wxid_first","name":"甲"},{"id":2,"wxid":"wxid_second"}]}})";
  robot().set(answers);
  // Stored for the first account only, so the list below shows one saved code and one default.
  ASSERT_EQ(admin("/api/robot/wechat/set-code", {{"wxid", "wxid_first"}, {"code", "https://qr.example/first.png"}}),
            (Json{{"message", "设置成功"}, {"code", 0}, {"data", Json::object()}}));
  const Json reply = admin("/api/robot/wechat/list");
  EXPECT_EQ(reply["message"], "获取成功");
  EXPECT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["data"]["total"], 2);
  // The robot nests its accounts as data.data; the shop hands them on as data.list.
  EXPECT_FALSE(reply["data"].contains("data"));
  const Json expected = Json::parse(
      R"([{"id":1,"wxid":"wxid_first","name":"甲","code":"https://qr.example/first.png"},{"id":2,"wxid":"wxid_second","code":")" +
      std::string(kDefaultQr) + R"("}])");
  EXPECT_EQ(reply["data"]["list"], expected);

  // An empty body is answered with the hint to add an account. JSON whose data is an array instead
  // of an object, and text that is no JSON, both count as a faulty answer.
  const std::pair<std::string, const char*> odd[] = {{"", "获取列表失败，请 [添加] 云挂微信"},
                                                     {R"({"message":"x","code":0,"data":[]})", "云挂插件返回异常"},
                                                     {"not json", "云挂插件返回异常"}};
  for (const auto& [body, message] : odd) {
    answers.list = body;
    robot().set(answers);
    const Json refused = admin("/api/robot/wechat/list");
    EXPECT_EQ(refused["code"], 2000) << body;
    EXPECT_EQ(refused["message"], message) << body;
  }
}

TEST_F(RobotTest, SetCodeTakesOnlyIniSafeWxidsAndImageAddresses) {
  struct Case {
    std::string wxid, code;
    bool accepted;
  };
  // An equals sign would end the ini key early, and a line break would let the rest stand as its
  // own line, where "[x]" opens a section. The javascript address is refused because it is no
  // image address.
  const Case cases[] = {
      {"wxid_ok", "/file/qr.png", true},
      {"", "/file/qr.png", false},
      {"a=b", "/file/qr.png", false},
      {"two\nlines", "/file/qr.png", false},
      {"wxid_ok", "javascript:alert(1)", false},
      {"wxid_ok", "/file/a.png\n[x]", false},
  };
  for (const auto& c : cases) {
    const Json reply = admin("/api/robot/wechat/set-code", {{"wxid", c.wxid}, {"code", c.code}});
    EXPECT_EQ(reply["code"], c.accepted ? 0 : 2000) << c.wxid << " " << c.code;
    EXPECT_EQ(reply["message"], c.accepted ? "设置成功" : "参数错误") << c.wxid << " " << c.code;
    if (c.accepted) { EXPECT_EQ(ini().read(c.wxid, "配置_机器人收款码"), c.code); }
  }
  EXPECT_EQ(ini().read("wxid_ok", "配置_机器人收款码"), "/file/qr.png") << "refusals changed nothing";
}

TEST_F(RobotTest, RobotRoutesAreTheAdministratorsAlone) {
  const Buyer user = make_buyer(shop(), "robotuser", 0);
  for (const char* route : {"/api/robot/wechat/add", "/api/robot/wechat/del", "/api/robot/wechat/list",
                            "/api/robot/wechat/set-code"}) {
    // The parameters are acceptable to set-code, so code 2001 is about the caller: first a
    // logged-in user, then nobody.
    EXPECT_EQ(shop().api(route, {{"wxid", "w"}, {"code", "/x.png"}}, user.token)["code"], 2001) << route;
    EXPECT_EQ(shop().api(route, {{"wxid", "w"}, {"code", "/x.png"}})["code"], 2001) << route;
  }
  EXPECT_TRUE(robot().calls().empty());
  EXPECT_EQ(ini().read("w", "配置_机器人收款码"), "");
}

TEST_F(RobotTest, BindKeyIsTheCallersOwnForLoggedInUsers) {
  const Json guest = shop().api("/api/robot/bind/get");
  EXPECT_EQ(guest["code"], 2003);
  EXPECT_EQ(guest["message"], "请登录后进行查询");

  const Buyer user = make_buyer(shop(), "robotbinder", 0);
  const std::string api_key = "0123456789ABCDEF0123456789ABCDEF";
  // A known key makes the whole plain text of the binding key predictable: the shop's address,
  // this key and the role, joined by bars.
  exec("UPDATE user SET keys='" + api_key + "' WHERE id=" + std::to_string(user.id));
  const Json reply = shop().api("/api/robot/bind/get", Json::object(), user.token);
  ASSERT_EQ(reply["code"], 0) << reply.dump();
  EXPECT_EQ(reply["message"], "查询成功");
  // The default invite-code mask is 0xA7.
  EXPECT_EQ(unscramble_bind_key(reply["data"]["key"].get<std::string>(), 0xA7),
            "http://127.0.0.1:" + std::to_string(shop().port()) + "|" + api_key + "|user");
}

TEST_F(RobotTest, RobotAccountIsAPaymentChannel) {
  FakeRobot::Answers answers;
  // The robot lists a single account, so payment type 11001 finds it and 11002 further down finds
  // none.
  answers.list = R"({"message":"ok","code":0,"data":{"data":[{"id":"1","wxid":"wxid_cashier"}]}})";
  robot().set(answers);
  ASSERT_EQ(admin("/api/robot/wechat/set-code", {{"wxid", "wxid_cashier"}, {"code", "/file/cashier.png"}})["code"], 0);
  const std::int64_t goods = add_key_goods(db(), 1200, 2);
  const Buyer buyer = make_buyer(shop(), "robotpayer", 0);

  const std::string number = place_order(shop(), buyer.token, goods);
  const Json paying = pay_order(shop(), buyer.token, number, 11001);
  ASSERT_EQ(paying["code"], 0) << paying.dump();
  EXPECT_EQ(paying["data"]["code"], "/file/cashier.png");
  EXPECT_EQ(paying["data"]["money"], 1200);
  const Json record = sql_rows(db(), "SELECT type FROM pay WHERE id=" + std::to_string(paying["data"]["id"].get<long long>()));
  ASSERT_EQ(record.size(), 1u);
  // The payment record stores the account's wxid as its type, not the number 11001.
  EXPECT_EQ(record[0]["type"], "wxid_cashier");
  // Starting the payment moves the order to status 2; the order with no matching account stays at
  // 1.
  EXPECT_EQ(order_row(db(), number)["status"], 2);

  const std::string other = place_order(shop(), buyer.token, goods);
  const Json no_account = pay_order(shop(), buyer.token, other, 11002);
  EXPECT_EQ(no_account["code"], 2000);
  EXPECT_EQ(no_account["message"], "未找到支付方式");
  EXPECT_EQ(order_row(db(), other)["status"], 1);
}

}  // namespace
}  // namespace orvane::test
