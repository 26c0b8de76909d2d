/*
 * Assembles the shop's HTTP interface in one pass over a single RouteTable. The table first gets
 * the function that words the kit's own refusals, then the route families one after another, then
 * the request filters. The families share one Services object, and handlers such as the site
 * family's keep references into it, so it must outlive the table. The server-settings and update
 * families take actions from the host instead of Services and are not registered here.
 */
#include "api/routes.h"

#include "api/account_routes.h"
#include "api/admin_stats_routes.h"
#include "api/channel_admin_routes.h"
#include "api/content_routes.h"
#include "api/file_routes.h"
#include "api/filters.h"
#include "api/account_routes.h"
#include "api/goods_routes.h"
#include "api/grade_routes.h"
#include "api/kelpay_routes.h"
#include "api/keys_routes.h"
#include "api/maintenance_routes.h"
#include "api/money_admin_routes.h"
#include "api/order_routes.h"
#include "api/payment_callback_routes.h"
#include "api/profile_routes.h"
#include "api/refill_card_routes.h"
#include "api/reply.h"
#include "api/robot_routes.h"
#include "api/robot_word_routes.h"
#include "api/services.h"
#include "api/settings_routes.h"
#include "api/site_routes.h"
#include "api/tool_routes.h"
#include "api/top_up_routes.h"
#include "api/withdrawal_routes.h"
#include "api/sub_site_routes.h"
#include "api/card_market_routes.h"
#include "web/route_table.h"

namespace orvane {
// Turns a refusal into a reply text with a matching code. The switch has no default, so a compiler
// with enum warnings on can point out a newly added refusal.
std::string shop_refusal_body(KitRefusal refusal) {
  switch (refusal) {
    case KitRefusal::NotFound:
      return make_reply("接口不存在", 404);
    case KitRefusal::ParamsTooDeep:
      return make_reply("请求参数嵌套过深", kInvalid);
    case KitRefusal::TooManyParams:
      return make_reply("请求参数过多", kInvalid);
    case KitRefusal::Busy:
      return make_reply("服务器繁忙，请稍后再试", 503);
    // Leaves the switch to share the final return, which also answers a value outside the
    // enumeration, so the function returns a body on every path.
    case KitRefusal::InternalError:
      break;
  }
  return make_reply("服务器内部错误", kInternal);
}

// The whole route table, family by family, in the order requests meet it;
// then the filters.
void register_all_routes(RouteTable& routes, Services& services) {
  routes.set_refusal_body(shop_refusal_body);
  register_site_routes(routes, services);
  register_account_routes(routes, services);
  register_goods_routes(routes, services);
  register_keys_routes(routes, services);
  register_order_routes(routes, services);
  register_payment_callback_routes(routes, services);
  register_money_admin_routes(routes, services);
  register_profile_routes(routes, services);
  register_grade_routes(routes, services);
  register_top_up_routes(routes, services);
  register_refill_card_routes(routes, services);
  register_withdrawal_routes(routes, services);
  register_sub_site_routes(routes, services);
  register_card_market_routes(routes, services);
  register_kelpay_routes(routes, services);
  register_channel_admin_routes(routes, services);
  register_tool_routes(routes, services);
  register_robot_routes(routes, services);
  register_settings_routes(routes, services);
  register_content_routes(routes, services);
  register_robot_word_routes(routes, services);
  register_file_routes(routes, services);
  register_admin_stats_routes(routes, services);
  register_maintenance_routes(routes, services);
  // Stays last, so that the filters receive a table that already holds the families above.
  services.filters.register_on(routes);
}

}  // namespace orvane
