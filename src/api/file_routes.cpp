/*
 * Connects three file endpoints to the shared UploadedFiles service: upload for logged-in users,
 * listing and deletion for the administrator. An upload is worked through file by file: a file is
 * charged to the caller's daily quota, then stored, and its outcome joins one list. The overall
 * reply is kOk even when files were refused, so a client learns of refusals only from the list.
 */
#include "api/file_routes.h"

#include <memory>

#include "api/access.h"
#include "api/reply.h"
#include "api/services.h"
#include "integrations/upload_quota.h"
#include "integrations/uploaded_files.h"
#include "storage/shop_settings.h"
#include "util/clock.h"
#include "util/strings.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"

namespace orvane {

void register_file_routes(RouteTable& routes, Services& services) {
  // The handlers keep these references after this function returns, so services must outlive the
  // route table. The quota is held by shared_ptr instead, because no other object owns it.
  UploadedFiles& files = services.files;
  const ShopSettings& settings = services.settings;
  // Users' uploads per day; the administrator's are not counted.
  auto quota = std::make_shared<UploadQuota>();
  // "upload" makes the server stream the multipart files to temporary files.
  add_route(routes, "/api/file/upload", Access::user("请登录后上传文件"),
            [&files, &settings, quota](Request& request, Response& response) {
              const Caller caller = caller_of(request);
              UploadQuota::Limits limits;
              // Limits are looked up on each request. A zero or negative setting leaves the
              // default of UploadQuota::Limits in place; a setting of 5 MB gives 5 * 1024 * 1024 =
              // 5242880 bytes.
              if (const auto count = settings.integer("upload_user_daily_count"); count > 0) limits.files = count;
              if (const auto mb = settings.integer("upload_user_daily_mb"); mb > 0) limits.bytes = mb * 1024 * 1024;
              const std::int64_t day = to_int64(today_key());
              Json list = Json::array();
              for (const UploadedFile& file : request.files) {
                // Only the refused file is skipped. The loop goes on, so a later file of the same
                // request is still tried.
                if (!caller.administrator() && !quota->take(caller.user_id, file.size, limits, day)) {
                  list.push_back({{"name", file.file_name}, {"success", false}, {"msg", "今日上传已达上限"}});
                  continue;
                }
                list.push_back(files.store({file.file_name, file.temp_path}));
              }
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
    // Ids of zero or below are answered here and do not reach the service.
    if (id <= 0) return reply_in_result_shape(response, fail(1032, "删除文件id不合法"));
    return reply(response, files.remove(id));
  }, {"login"});
}

}  // namespace orvane
