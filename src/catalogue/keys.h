#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/list_query.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;

// The administrator's key list: each filter applies when given.
struct KeyFilter {
  std::string word;  // part of the key
  std::optional<std::int64_t> goods_id;
  std::optional<std::int64_t> max_time;
  std::optional<std::int64_t> min_time;
  ListOrder order;
  Page page;  // limit 0: 20; at most 200
};

// The delivery record list: a filter applies when it is not 0 or empty.
struct DeliveryFilter {
  std::int64_t goods_id = 0;
  std::string goods_name;  // part of the name
  std::int64_t user_id = 0;
  std::string user_name;  // part of the name
  std::string order_id;
  std::string word;  // part of the delivered keys
  Page page;         // limit 0 or less: 50
};

// A key export: the file's name and its UTF-8 text; no text for a format
// other than "csv" and "txt".
struct KeyExport {
  std::string file_name;
  std::optional<std::string> text;
};

// The key stock as the administrator sees it, and the delivery records.
class KeyService {
 public:
  explicit KeyService(Database& db);

  // Imports keys of automatic-key goods and recounts its stock. keys is
  // nullopt when the list sent was not a list. skip_repeated leaves out keys
  // the goods already holds and repeats inside the list.
  Result<Done> add(std::int64_t goods_id, const std::optional<std::vector<std::string>>& keys,
                   bool skip_repeated = true);
  // Deletes keys by id and recounts the stock of the goods they belonged to.
  Result<Done> remove(const std::optional<std::vector<std::int64_t>>& ids);
  Result<Json> list(const KeyFilter& filter);
  // Every key of the goods as a "csv" or "txt" file.
  KeyExport export_keys(std::int64_t goods_id, const std::string& format);
  Result<Json> delivery_records(const DeliveryFilter& filter);

 private:
  Database& db_;
};

// Export bodies (UTF-8; the route converts them to GBK).
std::string keys_as_csv(const Json& rows);
std::string keys_as_text(const Json& rows, const std::string& exported_at);

}  // namespace orvane
