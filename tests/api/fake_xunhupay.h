#pragma once
// A xunhupay gateway on 127.0.0.1: answers payment creations (checking their
// hash), sends signed notifications on demand and answers order queries.
#include <mutex>
#include <string>

#include "loopback_server.h"
#include "payment_test_support.h"

namespace orvane::test {

class FakeXunhupay {
 public:
  // How the next payment creations are answered.
  enum class CreateAnswer { Good, Refused, ForgedHash, NotJson };

  FakeXunhupay(std::string appid, std::string secret) : appid_(std::move(appid)), secret_(std::move(secret)) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

  void answer_creations(CreateAnswer answer);
  // The fields of the creation for order number (plugins); empty when none came.
  Fields created(const std::string& number) const;

  // What a notification changes from the real one, and the secret it is
  // signed with ("" = the application's).
  struct Forgery {
    Fields changes;
    std::string secret;
  };
  // Posts the notification of a payment of the created order number to its
  // notify_url; the shop's answer body.
  std::string notify(const std::string& number, const std::string& transaction_id, const Forgery& forgery = {}) const;

  // The order query answers paid (OD) with this transaction number from now on.
  void mark_paid(const std::string& number, const std::string& transaction_id);

 private:
  struct Order {
    Fields created;
    std::string paid_transaction_id;  // "" while unpaid
  };
  void serve(int client);
  void answer_creation(int client, const Fields& in);
  void answer_query(int client, const Fields& in);
  std::string signed_answer(Json answer) const;

  std::string appid_;
  std::string secret_;
  mutable std::mutex mutex_;
  CreateAnswer create_answer_ = CreateAnswer::Good;
  std::map<std::string, Order> orders_;                           // by order number (plugins)
  LoopbackServer server_{[this](int client) { serve(client); }};  // last: stops before the rest goes
};

}  // namespace orvane::test
