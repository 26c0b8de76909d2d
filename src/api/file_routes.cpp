#include "api/file_routes.h"

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "integrations/uploaded_files.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

void register_file_routes(RouteTable& routes, Services& services) {
  UploadedFiles& files = services.files;
  // "upload" makes the server stream the multipart files to temporary files.
  add_route(routes, "/api/file/upload", Access::user("请登录后上传文件"),
            [&files](Request& request, Response& response) {
              Json list = Json::array();
              for (const UploadedFile& file : request.files)
                list.push_back(files.store({file.file_name, file.temp_path}));
              return reply(response, "上传完成", kOk, {{"list", std::move(list)}});
            },
            {"login", "upload"});
  add_route(routes, "/api/file/select", Access::admin(), [&files](Request& request, Response& response) {
    auto page = files.list(request.param("word"), request.long_param("page"), request.long_param("limit"));
    if (!page) return reply(response, page.failure());
    return reply(response, "获取成功", kOk, *page);
  }, {"login"});
  add_route(routes, "/api/file/del", Access::admin(), [&files](Request& request, Response& response) {
    const std::int64_t id = request.long_param("id");
    if (id <= 0) return reply_in_result_shape(response, fail(1032, "删除文件id不合法"));
    return reply(response, files.remove(id));
  }, {"login"});
}

}  // namespace orvane
