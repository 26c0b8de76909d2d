#include "api/site_routes.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "api/access.h"
#include "api/services.h"
#include "catalogue/site_information.h"
#include "storage/database.h"
#include "storage/data_paths.h"
#include "storage/shop_settings.h"
#include "storage/program_settings.h"
#include "storage/visit_counters.h"
#include "users/sub_site_label.h"
#include "util/strings.h"
#include "web/route_table.h"
#include "web/templates.h"

namespace orvane {
namespace {

std::string read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The shop page filled for one sub-site, with the ETag of its text.
struct FilledPage {
  std::shared_ptr<const std::string> text;
  std::string etag;
};

// Filled pages per sub-site, made again once the settings change, and at
// least every second for what the database adds (banners, sub-site rows).
class ShopPages {
 public:
  explicit ShopPages(std::string page) : page_(std::move(page)) {}

  std::shared_ptr<const FilledPage> get(Services& services, std::string_view domain_header,
                                        std::string_view host_header) {
    const std::string label = sub_site_label(domain_header, host_header);
    const std::uint64_t version = services.settings.version();  // read first: a change meanwhile refills
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      const auto it = pages_.find(label);
      if (it != pages_.end() && it->second.version == version && now < it->second.expires) return it->second.page;
    }
    Json map = site_information(services.db, services.settings, domain_header, host_header);
    map["keywords"] = services.settings.get("keywords");
    map["description"] = services.settings.get("descript");
    auto page = std::make_shared<FilledPage>();
    auto text = std::make_shared<const std::string>(fill_template(page_, map));
    char etag[32];
    std::snprintf(etag, sizeof etag, "\"p-%zx\"", std::hash<std::string_view>{}(*text));
    page->text = std::move(text);
    page->etag = etag;
    std::lock_guard lock(mutex_);
    if (pages_.size() >= kMaxPages) pages_.clear();  // Host headers are the caller's to choose
    pages_[label] = Entry{version, now + kLifetime, page};
    return page;
  }

 private:
  static constexpr auto kLifetime = std::chrono::seconds(1);
  static constexpr std::size_t kMaxPages = 256;
  struct Entry {
    std::uint64_t version = 0;
    std::chrono::steady_clock::time_point expires;
    std::shared_ptr<const FilledPage> page;
  };
  const std::string page_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> pages_;
};

// True when an If-None-Match list names etag (or is "*").
bool etag_listed(std::string_view header, std::string_view etag) {
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = trim_blanks(header.substr(0, comma));
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

void register_site_routes(RouteTable& routes, Services& services) {
  // The shop page template is read once: the start upgrades it before routes exist.
  auto pages = std::make_shared<ShopPages>(read_text_file(services.paths.template_dir() / "index.esp"));
  add_route(routes, "/", Access::everyone(), [&services, pages](Request& request, Response& response) {
    services.visits.add_page_view();  // every visit counts, also a revalidation
    const auto page = pages->get(services, request.header("domain"), request.header("Host"));
    response.set_header("ETag", page->etag);
    if (etag_listed(request.header("If-None-Match"), page->etag)) {
      response.status = 304;
      return true;
    }
    response.shared_body = page->text;
    return true;
  });
  add_route(routes, "^/admin", Access::everyone(), [](Request& request, Response& response) {
    response.redirect(caller_of(request).administrator() ? "/admin/index.html" : "/admin/page/user/login.html");
    return true;
  });
}

}  // namespace orvane
