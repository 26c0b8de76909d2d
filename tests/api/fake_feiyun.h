#pragma once
// A small server on 127.0.0.1 speaking the V-style code-pay protocol of the
// feiyun gateway: the buyer's browser opens the payment address there (the
// signature of mid, payId, param, type and price is checked), and the test
// makes it notify the shop at the address the shop gave.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "api_test_support.h"
#include "loopback_server.h"

namespace orvane::test {

class FakeFeiyun {
 public:
  using Fields = std::map<std::string, std::string>;

  FakeFeiyun(std::string mid, std::string key);
  std::string url() const;

  // The buyer's browser opening the payment address; the page's status.
  long visit(const std::string& payment_url) const;
  // The order a correctly signed visit created, by order number.
  std::optional<Fields> order_of(const std::string& order_number) const;

  struct Notice {
    std::string order_number;
    std::string price;         // "" → the created order's price
    std::string really_price;  // "" → the price
    std::string key;           // "" → the merchant key
    std::string notify_url;    // "" → the created order's notifyUrl
  };
  // GETs the signed notification; the shop's answer.
  HttpReply notify(const Notice& notice) const;

 private:
  void serve(int client);

  std::string mid_;
  std::string key_;
  mutable std::mutex mutex_;
  std::map<std::string, Fields> orders_;
  LoopbackServer server_{[this](int client) { serve(client); }};  // last: stops before the rest goes
};

}  // namespace orvane::test
