#pragma once
// Code-pay: the buyer pays the owner's own collection QR an amount no other
// pending record of that channel holds, the owner's phone reports what
// arrived, and the report completes the one record (and order) it matches.
#include <cstdint>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class ShopSettings;
class IniFile;
class PhoneHeartbeat;
class AmountReservations;
class ProvenPayments;
class RobotProgram;

// What a pay record is made from (the shop's orders or /api/Kelpay/new).
struct PayRecordRequest {
  std::string type;  // app package name, or a robot wxid (no ".")
  std::int64_t money = 0;  // cents
  std::string call_back_url;  // "localhost": the shop's own order
  std::string call_back_info;  // JSON text delivered on payment
  std::int64_t user_id = 0;    // who holds the amount (0: a visitor, by address)
  std::string client_address;
};

// A report of the phone client: what arrived in which app.
struct PaymentReport {
  std::string key;
  std::string packages;
  std::string money;  // yuan text
};

class CodePay {
 public:
  // Without a robot, robot channels find no account.
  CodePay(Database& db, ShopSettings& settings, const IniFile& config_ini, PhoneHeartbeat& phone,
          AmountReservations& amounts, ProvenPayments& proven, RobotProgram* robot = nullptr)
      : db_(db),
        settings_(settings),
        config_ini_(config_ini),
        phone_(phone),
        amounts_(amounts),
        proven_(proven),
        robot_(robot) {}

  bool phone_online() const;
  // The phone's heartbeat counts only with the bind key.
  bool heartbeat(const std::string& key);
  // data {"code": QR image, "id", "money": amount to pay, "time_out"}.
  Result<Done> create_pay_record(const PayRecordRequest& request);
  // A pay record for the shop's order through channel (a pay_app row, or a
  // robot's with packages = wxid). The order's earlier pending record of the
  // same channel is handed out again; one of another channel is expired
  // (its amount kept through the grace period).
  Result<Done> codepay_request(const Json& order, const Json& channel);
  // Removes a pay record no payer has seen and frees its amount (a failed start).
  void drop_pay_record(std::int64_t id);
  Result<Done> report_payment(const PaymentReport& report);
  // The wxid of the robot's account n ("id" in its account list), or "".
  std::string robot_wxid(std::int64_t n) const;

  // Pairing and the phone client.
  Json bind_info(const std::string& site);
  Result<Done> new_bind_key(const std::string& site);
  Result<Done> set_channel_code(std::int64_t id, const std::string& code);
  Json phone_config();
  bool bind_key_matches(const std::string& key) const;

 private:
  Result<Done> call_back_outside(const Json& record);
  // The QR a payer scans on channel type (checks the phone and the channel).
  Result<std::string> create_qr_of(const std::string& type);
  // Ends a pending record now; its amount stays held through the grace period.
  void expire_pay_record(std::int64_t id);
  Done keep_unmatched_report(const PaymentReport& report, std::int64_t cents);

  Database& db_;
  ShopSettings& settings_;
  const IniFile& config_ini_;
  PhoneHeartbeat& phone_;
  AmountReservations& amounts_;
  ProvenPayments& proven_;
  RobotProgram* robot_;
};

}  // namespace orvane
