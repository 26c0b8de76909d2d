/*
 * Edits and reads the shop settings for callers and sends a test mail. Every change goes through
 * the settings store, and a whole-map change also hands the mail sender its account again. Reading
 * has two separate key lists: one is stripped from the full map for ordinary callers, the other is
 * refused in single reads. The test mail uses the account the mail sender currently holds, so new
 * account data must be merged before testing it.
 */
#include "catalogue/site_settings.h"

#include <algorithm>
#include <array>
#include <string>

#include "integrations/mail.h"
#include "integrations/mail_sender.h"
#include "storage/shop_settings.h"
#include "util/escaping.h"

namespace orvane {
namespace {

constexpr const char* kSaveFailed = "文件保存失败，请联系管理员";

// Hidden from everyone but the administrator in the whole map.
constexpr std::array<std::string_view, 7> kSecretKeys{"kelpay_key", "secret_master", "mail_password", "mail_smtp",
                                                      "wx_AppID",   "wx_Token",      "wx_AppSecret"};
// Never handed out one by one, whoever asks.
constexpr std::array<std::string_view, 6> kUnreadableKeys{"kelpay_key", "secret_master", "mail_password", "wx_AppID", "wx_Token",
                                                          "wx_AppSecret"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

Result<Done> SiteSettings::merge(const Json& map) {
  const bool saved = settings_.merge_settings(map);
  // The mail account may have changed whatever the save did.
  mail_.configure(mail_settings_from(settings_));
  // The failure carries the map too, so the caller can show what is in force now.
  if (!saved) return fail(kInternal, kSaveFailed, settings_.snapshot());
  return Done{"设置成功", settings_.snapshot()};
}

Result<Done> SiteSettings::remove(std::string_view key) {
  if (!settings_.delete_setting(key)) return fail(kInternal, kSaveFailed, settings_.snapshot());
  return Done{"删除成功", settings_.snapshot()};
}

Json SiteSettings::read(bool administrator) const {
  Json conf = settings_.snapshot();
  // The keys are erased from the returned snapshot, not from the store. The object test is needed
  // because erasing by key throws on other JSON types.
  if (!administrator && conf.is_object())
    for (std::string_view key : kSecretKeys) conf.erase(std::string(key));
  return conf;
}

Result<Done> SiteSettings::set_one(std::string_view key, std::string_view value) {
  if (!settings_.set_setting(key, value)) return fail(kInternal, "设置失败");
  return Done{"设置成功"};
}

Result<Json> SiteSettings::get_one(std::string_view key) const {
  // Checked before the store is read, and without asking who calls, since this method is not told.
  if (listed(kUnreadableKeys, key)) return fail(kInvalid, "未授权");
  return Json{{"key", std::string(key)}, {"data", settings_.text(key)}};
}

Result<Done> SiteSettings::send_test_mail(const std::string& to) const {
  // Only the "@" is checked here; the mail exchange decides whether the address works.
  if (to.find('@') == std::string::npos) return fail(kInvalid, "请输入收件邮箱");
  const MailSettings account = mail_.settings();
  // Without a server and an account no connection can be tried, so the user is told to save them
  // first.
  if (account.server.empty() || account.account.empty()) return fail(kInvalid, "请先填写并保存 SMTP 服务器和发件账号");
  const std::string title = settings_.text("title");
  const MailResult sent = send_mail(account, title, to, "测试邮件",
                                    "<p>这是来自「" + html_escape(title) + "」后台的测试邮件，收到说明邮件设置正确。</p>");
  if (!sent.ok) return fail(kInternal, "发送失败：" + sent.error);
  return Done{"测试邮件已发送到 " + to + "，请查收（也请看看垃圾箱）"};
}

}  // namespace orvane
