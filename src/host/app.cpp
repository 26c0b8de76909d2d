#include "host/app.h"

#include <memory>

namespace orvane {
namespace {
std::unique_ptr<App> bound;
}

void bind_app(ShopStorage& s) {
  bound.reset(new App{s.paths, s.db, s.settings, s.pay_conf, s.tool_list, s.sessions, s.config_ini, s.page_views});
}

App& app() {
  // Unit tests reach it without a program start.
  if (!bound) {
    static ShopStorage idle;
    bind_app(idle);
  }
  return *bound;
}

}  // namespace orvane
