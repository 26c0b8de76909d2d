#include "host/app.h"

#include "web/server.h"

namespace orvane {

App& app() {
  static App instance;
  return instance;
}

std::string App::site_template() const {
  std::lock_guard lock(text_mutex_);
  return site_template_;
}

void App::set_site_template(std::string text) {
  std::lock_guard lock(text_mutex_);
  site_template_ = std::move(text);
}

std::string App::admin_token() const {
  std::lock_guard lock(text_mutex_);
  return admin_token_;
}

void App::set_admin_token(std::string token) {
  std::lock_guard lock(text_mutex_);
  admin_token_ = std::move(token);
}

}  // namespace orvane
