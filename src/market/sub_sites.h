#pragma once
#include <cstdint>
#include <string>

#include "storage/list_query.h"
#include "users/caller.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;
class IniFile;
class ShopSettings;

// The host names a request came with.
struct RequestHost {
  std::string domain_header;
  std::string host_header;
};

// What the administrator's list of sub-sites filters on (substrings).
struct SubSiteFilter {
  std::string title;
  std::string user_id;
  std::string qq;
  std::string domain;
  Page page;
};

// Branded sub-sites ("分站"): one per owner, reached by its own label in front
// of the shop's domain or by the owner's registration link. Labels are kept
// in lower case and compared without letter case.
class SubSiteService {
 public:
  SubSiteService(Database& db, const ShopSettings& settings, const IniFile& config_ini)
      : db_(db), settings_(settings), config_ini_(config_ini) {}

  // Opens or edits a sub-site from the request's oem columns; {"id"}.
  Result<Json> save(const Caller& caller, const Json& fields);
  // The caller's sub-site (a visitor's: the one its host names) with "url".
  Result<Json> mine(const Caller& caller, const RequestHost& host);
  Result<Json> remove(std::int64_t id);
  Result<Json> list(const SubSiteFilter& filter);
  // The owner of the sub-site the host names; 1 on the main site.
  std::int64_t owner_of(const RequestHost& host) const;
  // Makes the owner of the sub-site a visitor ordered on the inviter of that
  // order, so its payment earns the owner the rebates an invitee's would.
  void credit_visitor_order(const std::string& order_number, const RequestHost& host);

 private:
  Database& db_;
  const ShopSettings& settings_;
  const IniFile& config_ini_;
};

}  // namespace orvane
