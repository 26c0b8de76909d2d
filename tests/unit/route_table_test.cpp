/*
 * Feeds hand-built Request objects to a RouteTable, with no server or socket, and checks which
 * handler and filters ran and what the Response holds afterwards. Dispatch goes through the
 * matching pre-filters, the access rule, the handler and then the matching post-filters, and
 * several tests record that path in a string their lambdas append to. Routes are tried in the
 * order they were added, so the order of the add calls is part of what each test checks. The
 * remaining tests exercise the request, response, session and template helpers without a table.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "web/kit_session.h"
#include "api/access.h"
#include "api/reply.h"
#include "api/routes.h"
#include "web/request.h"
#include "web/response.h"
#include "web/route_table.h"
#include "web/templates.h"

namespace orvane {
namespace {

// Appends instead of assigning, so if two handlers ran for one path the body would show both, as
// "a1a2". The text is captured by copy because the handler outlives this call.
Handler answer(std::string text) {
  return [text](Request&, Response& response) {
    response.body += text;
    return true;
  };
}

// Builds a new Request and Response per call, so calls share only the table and whatever its
// lambdas capture. Tests preset matched to the opposite of the expected value, so a result that
// was never written would fail.
std::string run(const RouteTable& table, std::string path, bool* matched = nullptr) {
  Request request;
  request.path = std::move(path);
  Response response;
  const bool found = table.dispatch(request, response);
  if (matched != nullptr) *matched = found;
  return response.body;
}

TEST(RouteTable, LiteralRoutesAndFirstRegistrationWins) {
  RouteTable table;
  table.add("/api/a", answer("a1"));
  table.add("/api/a", answer("a2"));
  table.add("/api/b", answer("b"));
  EXPECT_EQ(run(table, "/api/a"), "a1");
  EXPECT_EQ(run(table, "/api/b"), "b");
  bool matched = true;
  EXPECT_EQ(run(table, "/api/c", &matched), "");
  EXPECT_FALSE(matched);
  // The second "/api/a" is still stored although it never answers: adding a duplicate neither
  // replaces the first route nor is refused.
  EXPECT_EQ(table.routes().size(), 3u);
}

TEST(RouteTable, EarlierPatternBeatsLaterLiteral) {
  RouteTable table;
  table.add("/", answer("root"));
  // Anchored at the start only, so it also takes "/admin/index" and "/administrator/x", while
  // "/xadmin" finds no route. The literal added next is therefore never reached.
  table.add("^/admin", answer("admin-regex"));
  table.add("/admin/index", answer("admin-literal"));
  table.add("/api/x", answer("x"));
  EXPECT_EQ(run(table, "/"), "root");
  EXPECT_EQ(run(table, "/admin"), "admin-regex");
  EXPECT_EQ(run(table, "/admin/index"), "admin-regex");
  EXPECT_EQ(run(table, "/administrator/x"), "admin-regex");
  EXPECT_EQ(run(table, "/api/x"), "x");
  bool matched = true;
  run(table, "/xadmin", &matched);
  EXPECT_FALSE(matched);
}

// The counterpart of the test above: what decides is the order of registration, not whether a
// route is a literal or a pattern. Swapping the two add calls would let the segment route take
// "fixed".
TEST(RouteTable, LiteralBeforePatternWins) {
  RouteTable table;
  table.add("/api/order/jump/fixed", answer("literal"));
  table.add("/api/order/jump/:order_id", answer("segment"));
  EXPECT_EQ(run(table, "/api/order/jump/fixed"), "literal");
  EXPECT_EQ(run(table, "/api/order/jump/other"), "segment");
}

TEST(RouteTable, NamedSegmentsBecomeParams) {
  RouteTable table;
  table.add("/api/order/jump/:order_id", [](Request& request, Response& response) {
    response.body = request.param("order_id");
    return true;
  });
  table.add("/u/:user/files/:file", [](Request& request, Response& response) {
    response.body = request.param("user") + "|" + request.param("file");
    return true;
  });
  EXPECT_EQ(run(table, "/api/order/jump/2024ABC"), "2024ABC");
  EXPECT_EQ(run(table, "/u/7/files/a.txt"), "7|a.txt");
  bool matched = true;
  // A named segment needs at least one character and stops at a slash. An empty segment, an extra
  // "/2" and a missing final slash therefore all fail to match.
  run(table, "/api/order/jump/", &matched);
  EXPECT_FALSE(matched);
  run(table, "/api/order/jump/1/2", &matched);
  EXPECT_FALSE(matched);
  run(table, "/api/order/jump", &matched);
  EXPECT_FALSE(matched);
}

TEST(RouteTable, RegularExpressionsUseSearch) {
  RouteTable table;
  table.add("^/files/[0-9]+$", answer("numbered"));
  table.add("^/(docs|help)/", answer("docs"));
  // The "/?" makes the slash optional, so "/optx" and "/opt/x" both match.
  table.add("^/opt/?x", answer("opt"));
  EXPECT_EQ(run(table, "/files/123"), "numbered");
  EXPECT_EQ(run(table, "/help/page"), "docs");
  EXPECT_EQ(run(table, "/docs/page"), "docs");
  EXPECT_EQ(run(table, "/optx"), "opt");
  EXPECT_EQ(run(table, "/opt/x"), "opt");
  bool matched = true;
  // The digits match up to "12", but the "$" then meets "a", so the whole search fails.
  run(table, "/files/12a", &matched);
  EXPECT_FALSE(matched);
}

TEST(RouteTable, PreFiltersByTagInRegistrationOrder) {
  RouteTable table;
  std::string trace;
  // A filter added without a tag runs for every route; one with a tag runs only for routes that
  // list it. That gives "Gh", "GLh" and "GLAh" for the three routes below.
  table.add_pre_filter([&](Request&, Response&) { trace += "G"; return true; });
  table.add_pre_filter([&](Request&, Response&) { trace += "L"; return true; }, "login");
  table.add_pre_filter([&](Request&, Response&) { trace += "A"; return true; }, "user2");
  table.add("/open", [&](Request&, Response&) { trace += "h"; return true; });
  table.add("/login", [&](Request&, Response&) { trace += "h"; return true; }, {"login"});
  table.add("/admin-only", [&](Request&, Response&) { trace += "h"; return true; }, {"login", "user2"});
  run(table, "/open");
  EXPECT_EQ(trace, "Gh");
  // The lambdas hold trace by reference, so it has to be emptied before each new dispatch.
  trace.clear();
  run(table, "/login");
  EXPECT_EQ(trace, "GLh");
  trace.clear();
  run(table, "/admin-only");
  EXPECT_EQ(trace, "GLAh");
}

TEST(RouteTable, StoppingFilterSkipsHandler) {
  RouteTable table;
  bool handled = false;
  table.add_pre_filter([](Request&, Response& response) { return reply(response, "no", kAdminNeeded); }, "user2");
  // Nothing sets UserType here, so attr_int gives 0, the comparison is false and dispatch stops
  // with the body the first filter wrote.
  table.add_pre_filter([](Request& request, Response&) { return request.attr_int("UserType") == 2; }, "user2");
  table.add("/admin", [&](Request&, Response&) { handled = true; return true; }, {"user2"});
  bool matched = false;
  // The first user2 filter returns true after writing; the second stops.
  EXPECT_EQ(run(table, "/admin", &matched), make_reply("no", kAdminNeeded));
  // Matched means that a route was found, not that its handler ran, so a stopped request still
  // counts.
  EXPECT_TRUE(matched);
  EXPECT_FALSE(handled);
}

TEST(RouteTable, PostFiltersRunAfterTrueHandlersByTag) {
  RouteTable table;
  table.add_post_filter([](Request&, Response& response) { response.set_header("Content-Type", "application/json; charset=utf-8"); return true; }, "login");
  // Reads an attribute that the "/download" handler sets, so the expected header proves that
  // post-filters run after the handler.
  table.add_post_filter([](Request& request, Response& response) {
    response.set_header("content-disposition", "attachment;fileName=" + request.attr_text("FileName"));
    return true;
  }, "file");
  table.add("/json", answer("{}"), {"login"});
  table.add("/plain", answer("x"));
  // Carries the same tag as "/json", but its handler returns false, so the post-filter is skipped
  // and the content type stays empty.
  table.add("/refused", [](Request&, Response&) { return false; }, {"login"});
  table.add("/download", [](Request& request, Response&) { request.attrs["FileName"] = "k.txt"; return true; }, {"file", "user2"});

  auto headers_of = [&](const char* path) {
    Request request;
    request.path = path;
    Response response;
    table.dispatch(request, response);
    return response;
  };
  EXPECT_EQ(headers_of("/json").header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(headers_of("/plain").header("Content-Type"), "");
  EXPECT_EQ(headers_of("/refused").header("Content-Type"), "");
  EXPECT_EQ(headers_of("/download").header("Content-Disposition"), "attachment;fileName=k.txt");
}

TEST(RouteTable, ExceptionsBecomeTheInternalErrorReply) {
  RouteTable table;
  table.set_refusal_body(shop_refusal_body);
  std::string logged;
  table.set_error_logger([&](const std::string& text) { logged = text; });
  table.add("/throws", [](Request&, Response& response) -> bool {
    // Body and header are filled before the throw to show that the error reply discards both
    // instead of adding to them.
    response.body = "partial";
    response.set_header("X-Partial", "1");
    throw std::runtime_error("boom");
  });
  // Throws an int, which is not a std::exception, so catching only that type would let it escape.
  // It also shows that a throwing filter gets the same reply as a throwing handler.
  table.add_pre_filter([](Request&, Response&) -> bool { throw 42; }, "bad");
  table.add("/bad-filter", answer("never"), {"bad"});
  Request request;
  request.path = "/throws";
  Response response;
  EXPECT_TRUE(table.dispatch(request, response));
  EXPECT_EQ(response.body, R"({"message":"服务器内部错误","code":2000,"data":{}})");
  EXPECT_EQ(response.header("X-Partial"), "");
  // The exception text goes to the logger only; the body compared above has just the general
  // message.
  EXPECT_NE(logged.find("boom"), std::string::npos);
  EXPECT_EQ(run(table, "/bad-filter"), R"({"message":"服务器内部错误","code":2000,"data":{}})");
}

TEST(RequestHelpers, ParamForms) {
  Request request;
  // Holds one value of each JSON kind, so the checks below show how each is turned into text, a
  // number or a truth value.
  request.params = Json::parse(R"({"s":"12abc","n":42,"f":1.5,"t":true,"zh":"真","neg":"-7","obj":{"a":1},"nul":null})");
  EXPECT_EQ(request.param("s"), "12abc");
  EXPECT_EQ(request.param("n"), "42");
  EXPECT_EQ(request.param("t"), "true");
  EXPECT_EQ(request.param("obj"), R"({"a":1})");
  EXPECT_EQ(request.param("nul"), "");
  EXPECT_EQ(request.param("missing"), "");
  // Reads the leading digits and ignores the rest, so "12abc" gives 12. A fraction is cut, 1.5 to
  // 1, and JSON true gives 0, not 1.
  EXPECT_EQ(request.long_param("s"), 12);
  EXPECT_EQ(request.long_param("n"), 42);
  EXPECT_EQ(request.long_param("f"), 1);
  EXPECT_EQ(request.long_param("neg"), -7);
  EXPECT_EQ(request.long_param("t"), 0);
  EXPECT_EQ(request.long_param("missing"), 0);
  EXPECT_TRUE(request.bool_param("t"));
  EXPECT_TRUE(request.bool_param("zh"));
  EXPECT_FALSE(request.bool_param("s"));
  // param returns an empty string for both a null value and a missing key; has_param is what tells
  // them apart.
  EXPECT_TRUE(request.has_param("nul"));
  EXPECT_FALSE(request.has_param("missing"));
  request.headers["Content-Type"] = "text/plain";
  EXPECT_EQ(request.header("content-type"), "text/plain");
  request.attrs["UserId"] = 5;
  request.attrs["domain"] = "http://x";
  EXPECT_EQ(request.attr_int("UserId"), 5);
  EXPECT_EQ(request.attr_text("domain"), "http://x");
  EXPECT_EQ(request.attr_int("UserType"), 0);
}

TEST(RequestHelpers, SessionValuesCreateSessionOnWrite) {
  // Declared before request, which keeps a pointer to it, so the store is destroyed last.
  KitSessionStore store;
  Request request;
  request.sessions = &store;
  // Reading must not create a session: the id is still empty afterwards, and only the write below
  // makes one and asks for a cookie.
  EXPECT_EQ(request.session_value("Login"), "");
  EXPECT_TRUE(request.session_id.empty());
  request.set_session_value("Login", "tok");
  EXPECT_TRUE(request.session_cookie_needed);
  EXPECT_GE(request.session_id.size(), 32u);
  EXPECT_EQ(request.session_value("Login"), "tok");
  // Copied first so that the store can still be asked about this id after clear_session, whatever
  // happens to the request's own field.
  const std::string id = request.session_id;
  EXPECT_TRUE(store.exists(id));
  request.clear_session();
  EXPECT_FALSE(store.exists(id));
  EXPECT_EQ(request.session_value("Login"), "");
  EXPECT_NE(store.create(), store.create());
}

TEST(ResponseHelpers, HeadersRedirectAndResult) {
  Response response;
  response.set_header("Content-Type", "a");
  // Header names compare without regard to case, so this replaces the first value instead of
  // adding a second header.
  response.set_header("content-type", "b");
  EXPECT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.header("CONTENT-TYPE"), "b");
  response.redirect("/x");
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.header("Location"), "/x");
  // The arguments are stat, message, data, code, while the JSON puts code before message.
  response.api_write_result(false, "bad", "", 1031);
  EXPECT_EQ(response.body, R"({"stat":false,"code":1031,"message":"bad","data":""})");
}

TEST(Templates, FillReplacesKnownKeysOnly) {
  const Json data = Json::parse(R"({"title":"店","n":3,"list":[1,2],"f":true})");
  // Strings go in without quotes, other values as their JSON text. An unknown key keeps its
  // braces, so a missing value stays visible in the output.
  EXPECT_EQ(fill_template("<t>{{title}}</t>{{n}}{{list}}{{f}}{{missing}}{{title}}", data),
            "<t>店</t>3[1,2]true{{missing}}店");
  // The first two braces are copied as text and the pair next to the name opens the placeholder.
  // An opening without a close is left as it stands.
  EXPECT_EQ(fill_template("{{{{title}}", data), "{{店");
  EXPECT_EQ(fill_template("open {{title", data), "open {{title");
  EXPECT_EQ(fill_template("", data), "");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// A route's access rule runs after the filters (which identify the caller)
// and before the handler; a refusal skips the handler and the post-filters.
TEST(RouteAccess, RulesRunAfterTheFiltersAndStopRefusedCallers) {
  RouteTable table;
  std::string trace;
  table.add_pre_filter([&](Request& request, Response&) {
    trace += "F";
    // Turns the "as" parameter into a caller: "admin" becomes user 1 of type 2, "7" becomes user 7
    // of type 1, and an empty value becomes id 0 of type 0, which counts as not logged in.
    request.attrs["UserId"] = request.param("as") == "admin" ? 1 : request.long_param("as");
    request.attrs["UserType"] = request.param("as") == "admin" ? 2 : (request.long_param("as") > 0 ? 1 : 0);
    return true;
  });
  // All three routes carry this tag, so a missing "P" can only come from a refusal, not from a tag
  // that did not match.
  table.add_post_filter([&](Request&, Response&) { trace += "P"; return true; }, "login");
  add_route(table, "/mine", Access::user("请先登录"), [&](Request&, Response& response) {
    trace += "H";
    return reply(response, "ok", kOk);
  }, {"login"});
  add_route(table, "/admin", Access::admin(), [&](Request&, Response& response) {
    trace += "H";
    return reply(response, "ok", kOk);
  }, {"login"});
  add_route(table, "/open", Access::everyone(), [&](Request&, Response& response) {
    trace += "H";
    return reply(response, "ok", kOk);
  }, {"login"});

  // The trace tells the outcomes apart: "F" alone is a refusal after the filter, "FHP" a full run.
  // User 7 on "/admin" is logged in but of the wrong type, so the code is kAdminNeeded, not
  // kLoginNeeded.
  struct Case {
    const char* path;
    const char* as;
    std::string body;
    const char* trace;
  } cases[] = {
      {"/mine", "", make_reply("请先登录", kLoginNeeded), "F"},
      {"/mine", "7", make_reply("ok", kOk), "FHP"},
      {"/admin", "7", make_reply("您没有访问权限，请使用管理员身份重新登录。", kAdminNeeded), "F"},
      {"/admin", "admin", make_reply("ok", kOk), "FHP"},
      {"/open", "", make_reply("ok", kOk), "FHP"},
  };
  for (const Case& c : cases) {
    trace.clear();
    Request request;
    request.path = c.path;
    request.params["as"] = c.as;
    Response response;
    // A refusal also returns true, because the route matched and a reply was written.
    ASSERT_TRUE(table.dispatch(request, response));
    EXPECT_EQ(response.body, c.body) << c.path << " as " << c.as;
    EXPECT_EQ(trace, c.trace) << c.path << " as " << c.as;
  }
}

}  // namespace
}  // namespace orvane
