#pragma once
// An Epay site on 127.0.0.1: checks the sign of the payment pages the buyer
// is sent to, sends signed notifications on demand and answers order queries.
#include <mutex>
#include <string>

#include "loopback_server.h"
#include "payment_test_support.h"

namespace orvane::test {

class FakeEpay {
 public:
  FakeEpay(std::string pid, std::string key) : pid_(std::move(pid)), key_(std::move(key)) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  // The buyer's browser opening a payment address: true when the site took
  // it (signed with our key, for our merchant id).
  bool open_payment_page(const std::string& payment_url) const;

  // What a notification changes from the real one, and the key it is
  // signed with ("" = the merchant's).
  struct Forgery {
    Fields changes;
    std::string key;
  };
  // Sends the notification of a payment of the opened order number to its
  // notify_url; the shop's answer body.
  std::string notify(const std::string& number, const std::string& trade_no, const Forgery& forgery = {}) const;
  // The notify_url the shop submitted with an order (an order never opened
  // here: that of any opened one; "" when none was).
  std::string notify_url(const std::string& number) const;
  // The signed fields of such a notification (a return visit carries them too).
  Fields signed_fields(const std::string& number, const std::string& trade_no, const Forgery& forgery = {}) const;

  // The order query answers paid with this transaction number from now on.
  void mark_paid(const std::string& number, const std::string& trade_no);

 private:
  struct Order {
    Fields submitted;
    std::string paid_trade_no;  // "" while unpaid
  };
  void serve(int client);

  std::string pid_;
  std::string key_;
  mutable std::mutex mutex_;
  std::map<std::string, Order> orders_;                           // by order number (param)
  LoopbackServer server_{[this](int client) { serve(client); }};  // last: stops before the rest goes
};

}  // namespace orvane::test
