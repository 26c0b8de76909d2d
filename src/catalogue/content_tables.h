#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;

// What sets one content table apart from the others of its family.
struct ContentTable {
  struct Required {
    std::string column;
    std::string message;  // the 2002 refusal when the column is empty
  };
  std::string record;                // record type of the object mapping
  std::string table;
  std::vector<Required> required;    // checked after an edit is merged with its row
  std::string list_sql;              // the short list
  std::string removed_many;          // "{1}" is the number deleted
  bool stamps_time = false;          // "time" = now on every save
};

// The family's tables: slides, news, pages and the robot's keyword replies.
const ContentTable& banner_table();
const ContentTable& news_table();
const ContentTable& page_table();
const ContentTable& robot_word_table();

// Add, edit, delete, list and read the rows of one content table.
class ContentService {
 public:
  ContentService(Database& db, const ContentTable& table) : db_(db), table_(table) {}

  // Adds a row, or edits it when the form carries a non-zero id: {"id"}.
  Result<Done> save(const Json& form);
  // {"num": rows deleted}.
  Result<Done> remove(std::int64_t id);
  // Deletes every listed id in one transaction; an empty or missing list is refused.
  Result<Done> remove_many(const std::optional<std::vector<std::int64_t>>& ids);
  // {"list"} of the table's short list, or of whole rows.
  Result<Json> list();
  Result<Json> list_all();
  Result<Json> info(std::int64_t id);

 private:
  Result<Json> list_of(std::string_view sql);
  Database& db_;
  const ContentTable& table_;
};

// The reply items of the first keyword row that answers the incoming text:
// its keyword equals the text, or it is a fuzzy row whose keyword contains it.
Result<Json> robot_reply(Database& db, std::string_view word);

}  // namespace orvane
