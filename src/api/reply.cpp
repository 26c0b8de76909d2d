#include "api/reply.h"

namespace orvane {

std::string make_reply(std::string_view message, int code, const Json& data) {
  Json out = Json::object();
  out["message"] = message;
  out["code"] = code;
  out["data"] = data.is_null() ? Json::object() : data;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool reply(Response& response, std::string_view message, int code, const Json& data) {
  response.body = make_reply(message, code, data);
  return true;
}

bool reply(Response& response, const Failure& failure) {
  // The server adds Retry-After to a 503 from a route.
  if (failure.code == kBusy) response.status = 503;
  return reply(response, failure.message, failure.code, failure.data);
}

bool reply(Response& response, const Done& done) { return reply(response, done.message, kOk, done.data); }

bool reply(Response& response, const Result<Done>& result) {
  return result ? reply(response, *result) : reply(response, result.failure());
}

bool reply(Response& response, const Result<Json>& result, std::string_view message) {
  return result ? reply(response, message, kOk, *result) : reply(response, result.failure());
}

bool reply_in_result_shape(Response& response, const Failure& failure) {
  if (failure.code == kInternal) return reply(response, failure);
  response.api_write_result(false, failure.message, "", failure.code);
  return true;
}

}  // namespace orvane
