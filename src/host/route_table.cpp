/*
 * Fills the route table it is given by passing it to one register function per module; it keeps no
 * state, so a module becomes reachable through this function only once its own call is added to
 * the list.
 */
#include "host/route_table.h"

#include "catalogue/goods.h"
#include "catalogue/keys.h"
#include "host/site_routes.h"
#include "orders/order_create.h"
#include "orders/order_queries.h"
#include "orders/payment.h"
#include "users/grades.h"
#include "users/profiles.h"
#include "web/accounts.h"
#include "web/filters.h"
#include "web/route_table.h"

namespace orvane {

void register_all_routes(RouteTable& routes) {
  register_site_routes(routes);
  register_account_routes(routes);
  register_goods_routes(routes);
  register_keys_routes(routes);
  register_order_create_routes(routes);
  register_order_pay_routes(routes);
  register_order_query_routes(routes);
  register_profile_routes(routes);
  register_grade_routes(routes);
  register_filters(routes);
}

}  // namespace orvane
