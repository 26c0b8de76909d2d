#pragma once
// A small server on 127.0.0.1 speaking Alipay's open API for face-to-face
// payments: it checks the shop's RSA2 request signature with the merchant's
// public key, answers precreate with a QR code and trade queries with the
// state the test set, and signs notifications with its own key pair.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "../unit/rsa_test_keys.h"
#include "api_test_support.h"
#include "loopback_server.h"

namespace orvane::test {

class FakeAlipay {
 public:
  using Fields = std::map<std::string, std::string>;

  FakeAlipay(std::string app_id, std::string merchant_public_key);
  std::string url() const;
  // Alipay's public key, to configure as the shop's "zfb_public_key".
  const std::string& public_key() const { return keys_.public_pem; }

  // A precreate the shop sent for an order, signed with the merchant key.
  struct Precreate {
    Fields fields;  // the request's parameters, decoded
    Json biz;       // its biz_content
  };
  std::optional<Precreate> precreate_of(const std::string& order_number) const;
  static std::string qr_code_of(const std::string& order_number) { return "https://qr.alipay.test/" + order_number; }

  // What trade queries answer for an order: paid with amount and trade
  // number; unset orders do not exist yet.
  void set_paid(const std::string& order_number, std::int64_t cents, const std::string& trade_no);
  int queries_of(const std::string& order_number) const;
  // Answers signed with a key that is not Alipay's, as a man in the middle would.
  void forge_answers(bool forge) { forge_answers_ = forge; }

  struct Notice {
    std::string order_number;
    std::int64_t cents = 0;
    std::string trade_no;
    std::string trade_status = "TRADE_SUCCESS";
    std::string app_id;       // "" → the shop's application
    bool foreign_key = false; // signed with a key that is not Alipay's
    std::string notify_url;   // "" → the address the order's precreate gave
  };
  // Posts the signed notification form; the shop's answer.
  HttpReply notify(const Notice& notice) const;

 private:
  void serve(int client);
  std::string answer(const std::string& node, const Json& response) const;

  std::string app_id_;
  std::string merchant_public_key_;
  RsaKeyPair keys_ = make_rsa_key_pair();
  RsaKeyPair foreign_keys_ = make_rsa_key_pair();
  std::atomic<bool> forge_answers_{false};
  mutable std::mutex mutex_;
  std::map<std::string, Precreate> precreates_;
  std::map<std::string, Json> trades_;
  std::map<std::string, int> queries_;
  LoopbackServer server_{[this](int client) { serve(client); }};  // last: stops before the rest goes
};

}  // namespace orvane::test
