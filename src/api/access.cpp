#include "api/access.h"

#include "api/reply.h"

namespace orvane {
namespace {

constexpr const char* kAdminRefusal = "您没有访问权限，请使用管理员身份重新登录。";

Filter guard_of(const Access& access) {
  switch (access.kind) {
    case Access::Kind::User:
      return [refusal = access.refusal](Request& request, Response& response) {
        if (request.attr_int("UserId") > 0) return true;
        reply(response, refusal, kLoginNeeded);
        return false;
      };
    case Access::Kind::Admin:
      return [](Request& request, Response& response) {
        if (request.attr_int("UserType") == 2) return true;
        reply(response, kAdminRefusal, kAdminNeeded);
        return false;
      };
    case Access::Kind::Public:
    case Access::Kind::Callback:
      break;
  }
  return nullptr;
}

}  // namespace

void add_route(RouteTable& routes, std::string pattern, const Access& access, Handler handler,
               std::vector<std::string> tags, std::string template_name) {
  routes.add_guarded(std::move(pattern), guard_of(access), std::move(handler), std::move(tags),
                     std::move(template_name));
}

Caller caller_of(const Request& request) {
  Caller caller;
  caller.user_id = request.attr_int("UserId");
  caller.address = request.client_address;
  caller.site = request.attr_text("domain");
  return caller;
}

}  // namespace orvane
