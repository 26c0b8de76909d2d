#pragma once
#include <cstdint>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

class Database;

// Menu types; system menus open a built-in page of the shop front end.
constexpr std::int64_t kSystemMenu = 1;

// The shop's two-level navigation menu.
class MenuService {
 public:
  explicit MenuService(Database& db) : db_(db) {}

  // {"list"}: visible top-level entries, each with its visible "children";
  // an entry whose parent is missing stays at the top.
  Result<Json> tree();
  // {"list"} of every row, "hide" as a boolean.
  Result<Json> list();
  // {"list"} of the entries that may hold children, after {"id":0,"title":"无"}.
  Result<Json> parents();
  Result<Json> info(std::int64_t id);
  // Adds a menu, or edits it when the form's id is above 0. A system menu
  // keeps its type and its page.
  Result<Done> save(const Json& form);
  Result<Done> set_hidden(std::int64_t id, bool hide);
  // Deletes a menu other than a system one; its children move to the top.
  Result<Done> remove(std::int64_t id);

 private:
  Database& db_;
};

}  // namespace orvane
