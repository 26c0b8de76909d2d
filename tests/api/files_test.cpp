// Uploads into the site's file folder and their deletion, over real HTTP.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api_test_support.h"
#include "util/digest.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// One file as the browser would send it. The name goes out uncleaned, so tests can put paths,
// backslashes or control characters in it.
struct Part {
  std::string file_name;
  std::string bytes;
};

// A multipart/form-data body with one "file" part per entry; quotes and
// backslashes of a name are escaped as in a quoted string.
std::string multipart_body(const std::vector<Part>& parts, const std::string& boundary) {
  std::string body;
  for (const auto& part : parts) {
    std::string quoted;
    for (char c : part.file_name) {
      // The name ..\back.png travels as ..\\back.png and the receiver undoes the doubling. Other
      // characters, a tab included, go out unchanged.
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + quoted + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    // The line break after the bytes belongs to the next boundary line and not to the file, so the
    // MD5 of the stored file can be compared with that of part.bytes.
    body += part.bytes + "\r\n";
  }
  // The two closing hyphens mark the end of the whole form.
  return body + "--" + boundary + "--\r\n";
}

// Sends multipart uploads to the shop and offers three places to check the outcome: the JSON
// reply, the folder on disk and the file table. Stored files are named by the MD5 of their bytes,
// so tests use contents of their own; bytes already uploaded would be answered as an existing
// file.
class Files : public SharedShopTest {
 protected:
  // An empty token leaves the header out, which makes the caller a guest. The boundary in the
  // header lacks the two leading hyphens that multipart_body adds to each boundary line, and it
  // must not occur in the uploaded bytes.
  static Json upload(const std::vector<Part>& parts, const std::string& token) {
    const std::string boundary = "----orvane-test-boundary";
    HttpCall call;
    call.method = "POST";
    call.body = multipart_body(parts, boundary);
    call.headers = {"Content-Type: multipart/form-data; boundary=" + boundary};
    if (!token.empty()) call.headers.push_back("token: " + token);
    return http(shop().url("/api/file/upload"), call).json();
  }
  static Json upload_as_admin(const std::vector<Part>& parts) { return upload(parts, admin_token()); }
  // The single object of a one-file upload.
  static Json upload_one(const std::string& name, const std::string& bytes) {
    // Only the request as a whole is checked here. A refused file also comes back under this
    // message, with success false in its entry, so the caller has to check the entry itself.
    Json reply = upload_as_admin({{name, bytes}});
    EXPECT_EQ(reply["message"], "上传完成") << reply.dump();
    EXPECT_EQ(reply["data"]["list"].size(), 1u) << reply.dump();
    return reply["data"]["list"][0];
  }
  static fs::path web() { return shop().data_dir() / "网页"; }
  // What lies in this folder is served by the shop under "/file/".
  static fs::path folder() { return web() / "file"; }
  // Where bytes uploaded under a name of type ext (".png") are stored.
  static std::string stored_name(const std::string& bytes, const std::string& ext) { return md5_hex(bytes) + ext; }
  // Counts by the name the client sent, not the stored one. The name is put into the SQL as it is,
  // so it must not contain a single quote.
  static std::int64_t rows_named(const std::string& name) {
    return scalar("SELECT COUNT(*) FROM file WHERE name='" + name + "'");
  }
};

// The HTML file is there to be refused: one bad file neither fails the request nor removes its
// neighbours, and its entry keeps its place as the third in the list.
TEST_F(Files, SeveralFilesAreStoredAndListedInOrder) {
  const Json reply = upload_as_admin({{"order-a.png", "picture a"}, {"order-b.txt", "text b"}, {"order-c.html", "<b>"}});
  ASSERT_EQ(reply["code"], 0) << reply.dump();
  const Json& list = reply["data"]["list"];
  ASSERT_EQ(list.size(), 3u) << reply.dump();

  // Only the accepted files are listed here; the refused one is checked after the loop.
  const std::vector<std::tuple<std::string, std::string, std::string>> stored{{"order-a.png", "picture a", ".png"},
                                                                             {"order-b.txt", "text b", ".txt"}};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& [name, bytes, ext] = stored[i];
    const Json& item = list[i];
    EXPECT_EQ(item["success"], true) << item.dump();
    EXPECT_EQ(item["msg"], "上传成功");
    EXPECT_EQ(item["name"], name);
    EXPECT_EQ(item["url"], "/file/" + stored_name(bytes, ext));
    EXPECT_EQ(item["md5"], md5_hex(bytes));
    // The length is in KB rounded up, so these few bytes count as 1.
    EXPECT_EQ(item["length"], 1);
    EXPECT_GT(item["id"].get<std::int64_t>(), 0);
    EXPECT_FALSE(item.contains("src")) << "the server's folder stays hidden";
    EXPECT_EQ(read_file(folder() / stored_name(bytes, ext)), bytes);
    // Fetched through the link as well, since a file on disk alone does not show that the url
    // leads to it.
    EXPECT_EQ(shop().get(item["url"].get<std::string>()).body, bytes);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file WHERE id=" + item["id"].dump() + " AND name='" + name + "'"), 1);
  }
  EXPECT_EQ(list[2]["success"], false);
  EXPECT_EQ(list[2]["name"], "order-c.html");
  EXPECT_FALSE(fs::exists(folder() / "order-c.html"));
}

// The second upload succeeds but points to the first one's row and link: the bytes decide, not the
// name.
TEST_F(Files, SameBytesUnderAnotherNameAreStoredOnce) {
  // 1025 bytes is one more than a full KB, which shows the rounding: the length must be 2.
  const std::string bytes(1025, 'x');
  const Json first = upload_one("twin-1.png", bytes);
  ASSERT_EQ(first["success"], true) << first.dump();
  EXPECT_EQ(first["length"], 2) << "KB rounded up";

  const Json second = upload_one("twin-2.png", bytes);
  EXPECT_EQ(second["success"], true) << second.dump();
  EXPECT_EQ(second["msg"], "文件已经存在");
  EXPECT_EQ(second["url"], "/file/" + stored_name(bytes, ".png"));
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_FALSE(second.contains("src"));
  EXPECT_FALSE(fs::exists(folder() / "twin-2.png"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file WHERE md5='" + md5_hex(bytes) + "'"), 1);
}

// The reverse of the previous case: equal names with different bytes make two rows and two links,
// so a later upload cannot replace the picture behind an earlier link.
TEST_F(Files, TwoFilesOfOneNameKeepTheirOwnLinks) {
  const Json first = upload_one("goods.PNG", "first picture");
  const Json second = upload_one("goods.PNG", "second picture");
  for (const auto& [item, bytes] : {std::pair{first, "first picture"}, std::pair{second, "second picture"}}) {
    EXPECT_EQ(item["success"], true) << item.dump();
    EXPECT_EQ(item["name"], "goods.PNG");
    // The row keeps the name as sent, while the type in the stored name is in lower case:
    // "goods.PNG" ends in ".png" on disk.
    EXPECT_EQ(item["url"], "/file/" + stored_name(bytes, ".png"));
    EXPECT_EQ(shop().get(item["url"].get<std::string>()).body, bytes);
  }
  EXPECT_NE(first["url"], second["url"]);
  EXPECT_EQ(rows_named("goods.PNG"), 2);
  EXPECT_FALSE(fs::exists(folder() / "goods.PNG"));
}

// A name made of a stored picture's MD5 and "-s.jpg" is kept as it is instead of being replaced by
// the MD5 of the small file's own bytes. The address of the small version therefore follows from
// that of the picture.
TEST_F(Files, ASmallVersionIsNamedAfterItsPicture) {
  const Json picture = upload_one("big.png", "the big picture");
  ASSERT_EQ(picture["success"], true) << picture.dump();
  // Built from the bytes of the big picture, not of the small one.
  const std::string small = md5_hex("the big picture") + "-s.jpg";
  const Json made = upload_one(small, "the small picture");
  EXPECT_EQ(made["success"], true) << made.dump();
  EXPECT_EQ(made["url"], "/file/" + small);
  EXPECT_EQ(shop().get("/file/" + small).body, "the small picture");
  // Made again (another browser), the first one stays.
  EXPECT_EQ(upload_one(small, "another small picture")["success"], true);
  // The second upload reports success, but its bytes are dropped.
  EXPECT_EQ(read_file(folder() / small), "the small picture");

  // No small version of a picture the shop does not have.
  const std::string orphan = md5_hex("never uploaded") + "-s.jpg";
  // The MD5 in this name is that of bytes no test uploads, so no matching picture can be found.
  const Json refused = upload_one(orphan, "orphan small picture");
  EXPECT_EQ(refused["success"], false) << refused.dump();
  EXPECT_EQ(refused["msg"], "缩略图没有对应的原图");
  EXPECT_FALSE(fs::exists(folder() / orphan));
}

// Three files with a page size of 2 give a full page and a rest of one. The search word keeps
// files of other tests out of the list and the total.
TEST_F(Files, TheAdministratorListsTheStoredFilesByPage) {
  for (int i = 0; i < 3; ++i) upload_one("listed-" + std::to_string(i) + ".txt", "listed bytes " + std::to_string(i));
  const Json page = admin("/api/file/select", {{"word", "listed-"}, {"page", 1}, {"limit", 2}});
  ASSERT_EQ(page["code"], 0) << page.dump();
  const Json& list = page["data"]["list"];
  ASSERT_EQ(list.size(), 2u) << page.dump();
  EXPECT_EQ(list[0]["name"], "listed-2.txt");  // newest first
  EXPECT_EQ(list[1]["name"], "listed-1.txt");
  // "nub" counts all matches, not the two entries of this page.
  EXPECT_EQ(page["data"]["nub"], 3) << page.dump();
  EXPECT_FALSE(list[0].contains("src"));
  const Json second = admin("/api/file/select", {{"word", "listed-"}, {"page", 2}, {"limit", 2}});
  ASSERT_EQ(second["data"]["list"].size(), 1u) << second.dump();
  EXPECT_EQ(second["data"]["list"][0]["name"], "listed-0.txt");

  const Buyer buyer = make_buyer(shop(), "filelister1", 0);
  // A logged-in buyer is not enough for the list; the answer is 2001.
  EXPECT_EQ(shop().api("/api/file/select", {}, buyer.token)["code"], 2001);
}

// Whatever folders the client puts before the name, with slashes or backslashes, only the last
// part is kept in the row. The place on disk depends on the bytes alone.
TEST_F(Files, ClientPathsAreReducedToTheBaseName) {
  const struct {
    std::string sent;
    std::string stored;
  } cases[] = {
      {"../escape-up.png", "escape-up.png"},
      {"sub/dir/nested.png", "nested.png"},
      {"..\\..\\back-slash.png", "back-slash.png"},
      {"/abs/rooted.png", "rooted.png"},
  };
  for (const auto& c : cases) {
    // The sent name is part of the bytes, so each case has an MD5 and a stored file of its own.
    const Json item = upload_one(c.sent, "bytes of " + c.sent);
    EXPECT_EQ(item["success"], true) << c.sent << " " << item.dump();
    EXPECT_EQ(item["name"], c.stored) << c.sent;
    EXPECT_EQ(item["url"], "/file/" + stored_name("bytes of " + c.sent, ".png")) << c.sent;
    EXPECT_EQ(read_file(folder() / stored_name("bytes of " + c.sent, ".png")), "bytes of " + c.sent) << c.sent;
    EXPECT_EQ(rows_named(c.stored), 1) << c.sent;
  }
  // From the upload folder, "../escape-up.png" would land in web(). The level above is checked
  // too, and no "sub" folder may have been made from the client's path.
  EXPECT_FALSE(fs::exists(web() / "escape-up.png"));
  EXPECT_FALSE(fs::exists(web().parent_path() / "escape-up.png"));
  EXPECT_FALSE(fs::exists(folder() / "sub"));
}

// The Chinese name lives only in the table; the link consists of the MD5 and the type, so it can
// be requested without any encoding.
TEST_F(Files, AChineseNameIsKeptAndTheLinkServesTheFile) {
  const Json item = upload_one("商品图.png", "chinese bytes");
  ASSERT_EQ(item["success"], true) << item.dump();
  EXPECT_EQ(item["url"], "/file/" + stored_name("chinese bytes", ".png"));
  EXPECT_EQ(item["name"], "商品图.png");
  const HttpReply download = shop().get(item["url"].get<std::string>());
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, "chinese bytes");
}

// The first seven cases fail on their type, with "page.HTM" showing that case does not matter and
// "no-type" that a missing type is refused. The last three fail on the name: a leading dot,
// nothing left after the slash, and a control character. ".hidden.png" and the tab case have an
// accepted type, so their message can only come from the name check.
TEST_F(Files, RefusedNamesAndTypesStoreNothing) {
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"page.html", "不允许上传此类型的文件"},
      {"page.HTM", "不允许上传此类型的文件"},
      {"logo.svg", "不允许上传此类型的文件"},
      {"code.js", "不允许上传此类型的文件"},
      {"feed.xml", "不允许上传此类型的文件"},
      {"run.sh", "不允许上传此类型的文件"},
      {"no-type", "不允许上传此类型的文件"},
      {".hidden.png", "文件名不合法"},
      {"folder/", "文件名不合法"},
      {"tab\there.png", "文件名不合法"},
  };
  for (const auto& c : cases) {
    const Json item = upload_one(c.name, "refused " + c.name);
    EXPECT_EQ(item["success"], false) << c.name << " " << item.dump();
    EXPECT_EQ(item["msg"], c.message) << c.name;
    // Looked up by MD5, which finds a row under whatever name it might have been stored.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file WHERE md5='" + md5_hex("refused " + c.name) + "'"), 0) << c.name;
  }
  // Goes through the whole folder, so it also covers HTML that any earlier upload could have left
  // there.
  for (const auto& entry : fs::directory_iterator(folder()))
    EXPECT_NE(entry.path().extension().string(), ".html") << entry.path().string();
}

// A guest gets 2003 for the whole request, without a list of files, while an ordinary buyer may
// upload; administrator rights are not needed.
TEST_F(Files, UploadNeedsALoggedInCaller) {
  const Json guest = upload({{"guest.png", "guest bytes"}}, "");
  EXPECT_EQ(guest["code"], 2003) << guest.dump();
  EXPECT_FALSE(fs::exists(folder() / "guest.png"));

  const Buyer buyer = make_buyer(shop(), "uploader1", 0);
  const Json user = upload({{"by-user.png", "user bytes"}}, buyer.token);
  EXPECT_EQ(user["code"], 0) << user.dump();
  EXPECT_EQ(user["data"]["list"][0]["success"], true) << user.dump();
}

// A user's uploads of a day are capped in number and bytes; the
// administrator's are not.
TEST_F(Files, UsersPastTheirDailyQuotaAreRefused) {
  // Three files and 1 MB a day, small enough to reach both limits with few uploads.
  ASSERT_EQ(admin("/api/info/set", {{"upload_user_daily_count", 3}, {"upload_user_daily_mb", 1}})["code"], 0);
  const Buyer buyer = make_buyer(shop(), "quota01", 0);
  // Uses two of the three files and only six bytes, so the next refusal is due to size and not to
  // number.
  const Json first = upload({{"q-1.png", "one"}, {"q-2.png", "two"}}, buyer.token);
  ASSERT_EQ(first["code"], 0) << first.dump();
  for (const auto& item : first["data"]["list"]) EXPECT_EQ(item["success"], true) << item.dump();
  // A file above the day's bytes does not fit, and does not count.
  const Json large = upload({{"q-big.png", std::string(1024 * 1024 + 1, 'b')}}, buyer.token);
  EXPECT_EQ(large["data"]["list"][0]["success"], false) << large.dump();
  EXPECT_EQ(large["data"]["list"][0]["msg"], "今日上传已达上限");
  EXPECT_FALSE(fs::exists(folder() / "q-big.png"));
  // The quota is applied file by file within one request: q-3 is the third of the day and fits,
  // q-4 would be the fourth and is refused. Had the large file been counted, q-3 would fail as
  // well.
  const Json third_and_fourth = upload({{"q-3.png", "three"}, {"q-4.png", "four"}}, buyer.token);
  EXPECT_EQ(third_and_fourth["data"]["list"][0]["success"], true) << third_and_fourth.dump();
  EXPECT_EQ(third_and_fourth["data"]["list"][1]["success"], false) << third_and_fourth.dump();
  EXPECT_EQ(third_and_fourth["data"]["list"][1]["msg"], "今日上传已达上限");
  EXPECT_FALSE(fs::exists(folder() / "q-4.png"));

  // Another user has a quota of their own; the administrator has none.
  const Buyer other = make_buyer(shop(), "quota02", 0);
  EXPECT_EQ(upload({{"q-5.png", "five"}}, other.token)["data"]["list"][0]["success"], true);
  // Five files exceed the limit of three, so a cap on the administrator would show here.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(upload_one("q-admin-" + std::to_string(i) + ".png", "admin " + std::to_string(i))["success"], true);
  // Takes both settings away again so that they do not cap users in tests that run later against
  // the same shop.
  for (const char* key : {"upload_user_daily_count", "upload_user_daily_mb"})
    EXPECT_EQ(admin("/api/info/del", {{"keys", key}})["code"], 0) << key;
}

// Covers a normal file and one whose bytes have already vanished from the folder. Both deletions
// must report success and remove the row, so a lost file cannot leave a row that can no longer be
// deleted.
TEST_F(Files, DeleteRemovesRowAndFile) {
  const Json item = upload_one("to-delete.png", "delete me");
  ASSERT_EQ(item["success"], true) << item.dump();
  const Json gone_on_disk = upload_one("already-gone.png", "gone before");
  ASSERT_EQ(gone_on_disk["success"], true) << gone_on_disk.dump();
  // Removed behind the shop's back: the row still exists while the file does not.
  fs::remove(folder() / stored_name("gone before", ".png"));

  for (const Json& stored : {item, gone_on_disk}) {
    const Json reply = admin("/api/file/del", {{"id", stored["id"]}});
    EXPECT_EQ(reply["code"], 0) << reply.dump();
    EXPECT_EQ(reply["message"], "删除成功");
    // "nub" is the number of deleted files.
    EXPECT_EQ(reply["data"]["nub"], 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM file WHERE id=" + stored["id"].dump()), 0);
  }
  EXPECT_FALSE(fs::exists(folder() / stored_name("delete me", ".png")));
}

// Three refusals with different codes: 2000 for an id without a row, 1032 for an id that is not a
// number, and 2001 for a caller who is not the administrator.
TEST_F(Files, DeleteRefusals) {
  const Json kept = upload_one("kept.png", "kept bytes");
  ASSERT_EQ(kept["success"], true) << kept.dump();
  const Buyer buyer = make_buyer(shop(), "notadmin1", 0);

  // The id is assumed to be far above any that the uploads of these tests reach.
  const Json unknown = admin("/api/file/del", {{"id", 987654}});
  EXPECT_EQ(unknown["code"], 2000) << unknown.dump();
  EXPECT_EQ(unknown["message"], "文件不存在");

  const Json letters = admin("/api/file/del", {{"id", "abc"}});
  // Compares the complete reply, so an extra or missing field fails the test too.
  EXPECT_EQ(letters, (Json{{"stat", false}, {"code", 1032}, {"message", "删除文件id不合法"}, {"data", ""}}));

  const Json by_user = shop().api("/api/file/del", {{"id", kept["id"]}}, buyer.token);
  EXPECT_EQ(by_user["code"], 2001) << by_user.dump();
  // The refused request named an existing file, so both its bytes and its row are checked to be
  // untouched.
  EXPECT_EQ(read_file(folder() / stored_name("kept bytes", ".png")), "kept bytes");
  EXPECT_EQ(rows_named("kept.png"), 1);
}

}  // namespace
}  // namespace orvane::test
