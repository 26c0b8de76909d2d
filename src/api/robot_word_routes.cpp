/*
 * Manages the robot's word table through a ContentService and answers a word with the robot's
 * reply. Adding and deleting are for administrators, while the lists, the single record and the
 * reply are open to everyone.
 */
#include "api/robot_word_routes.h"

#include <string>
#include <vector>

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "catalogue/content_tables.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

void register_robot_word_routes(RouteTable& routes, Services& services) {
  ContentService& words = services.robot_words;
  const std::vector<std::string> login{"login"};

  add_route(routes, "/api/robot/word/add", Access::admin(), [&words](Request& request, Response& response) {
    // All parameters are passed on unfiltered, so save decides which keys count.
    return reply(response, words.save(request.params));
  }, login);
  add_route(routes, "/api/robot/word/del", Access::admin(), [&words](Request& request, Response& response) {
    return reply(response, words.remove(request.long_param("id")));
  }, login);
  add_route(routes, "/api/robot/word/select", Access::everyone(), [&words](Request&, Response& response) {
    // Reads no parameters, so a client cannot page or filter here; list_all below is a separate
    // service call.
    return reply(response, words.list(), "获取成功");
  });
  add_route(routes, "/api/robot/word/all", Access::everyone(), [&words](Request&, Response& response) {
    return reply(response, words.list_all(), "获取成功");
  });
  add_route(routes, "/api/robot/word/info", Access::everyone(), [&words](Request& request, Response& response) {
    return reply(response, words.info(request.long_param("id")), "查询成功");
  });
  add_route(routes, "/api/robot/ai", Access::everyone(), [&services](Request& request, Response& response) {
    // Uses the free function robot_reply with the database, not the words service, so changes to
    // ContentService do not by themselves alter this answer.
    return reply(response, robot_reply(services.db, request.param("word")), "回复成功");
  });
}

}  // namespace orvane
