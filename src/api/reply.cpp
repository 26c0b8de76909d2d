#include "api/reply.h"

namespace orvane {

namespace {

// Appends the compact JSON text of value to out, as Json::dump would write it.
void dump_into(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

}  // namespace

// Written straight into one string: the data is not copied into a reply
// object first, and its text is not copied after.
std::string make_reply(std::string_view message, int code, const Json& data) {
  std::string out;
  out.reserve(64);
  out += "{\"message\":";
  dump_into(out, Json(message));
  out += ",\"code\":";
  out += std::to_string(code);
  out += ",\"data\":";
  if (data.is_null()) {
    out += "{}";
  } else {
    dump_into(out, data);
  }
  out += '}';
  return out;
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
