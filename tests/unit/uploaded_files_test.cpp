// Names, types and links of uploaded files, and the upload-token cache.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <optional>
#include <string>

#include "integrations/qiniu_token.h"
#include "integrations/uploaded_files.h"

namespace orvane {
namespace {

// The part after the last slash or backslash is the name. It is refused when it is empty, begins
// with a dot, holds a control character or is not valid UTF-8: "dir/" leaves nothing, while
// "..\\..\\d.png" leaves "d.png".
TEST(UploadedFileNames, BaseNameOrRefusal) {
  const struct {
    std::string sent;
    std::string stored;  // empty: refused
  } cases[] = {
      {"photo.png", "photo.png"},
      {"../x.png", "x.png"},
      {"a/b.png", "b.png"},
      {"C:\\Users\\me\\c.png", "c.png"},
      {"..\\..\\d.png", "d.png"},
      {"图片 1.jpg", "图片 1.jpg"},
      {"", ""},
      {"dir/", ""},
      {"..", ""},
      {".htaccess", ""},
      {"a\nb.png", ""},
      {"a\x7f.png", ""},
      {"\xff\xfe.png", ""},
  };
  for (const auto& c : cases) {
    const StoredName name = stored_file_name(c.sent);
    EXPECT_EQ(name.name, c.stored) << c.sent;
    // Exactly one of name and refusal is filled, so a caller may test either.
    EXPECT_EQ(name.refusal.empty(), !c.stored.empty()) << c.sent;
  }
}

// The last extension decides, whatever its case: "x.y.png" passes and "a.png.html" does not. A
// name without a dot, or with nothing after it, has no type and is refused.
TEST(UploadedFileNames, OnlyPassiveTypesAreAllowed) {
  for (const char* name : {"a.png", "a.JPG", "a.jpeg", "a.gif", "a.webp", "a.mp4", "a.mp3", "a.txt", "a.zip", "a.rar",
                           "a.7z", "a.pdf", "a.docx", "a.xlsx", "a.pptx", "x.y.png"})
    EXPECT_TRUE(allowed_upload_type(name)) << name;
  for (const char* name : {"a.html", "a.htm", "a.xhtml", "a.svg", "a.js", "a.mjs", "a.xml", "a.php", "a.exe", "a.bat",
                           "a.cmd", "a.sh", "a.png.html", "png", "a.", "a"})
    EXPECT_FALSE(allowed_upload_type(name)) << name;
}

TEST(UploadedFileNames, LinksAndSizes) {
  EXPECT_EQ(file_link("a-b.1.png"), "/file/a-b.1.png");
  // Stricter than ordinary URL coding: "_" and "~" are escaped too, while "-" and "." stay.
  EXPECT_EQ(file_link("a_b~c d.png"), "/file/a%5Fb%7Ec%20d.png");
  EXPECT_EQ(file_link("图.png"), "/file/%E5%9B%BE.png");
  // Sizes round up to whole units of 1024 bytes, so 1025 bytes give 2 and an empty file gives 0.
  const std::pair<std::uintmax_t, std::int64_t> sizes[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}};
  for (const auto& [bytes, kb] : sizes) EXPECT_EQ(size_in_kb(bytes), kb) << bytes;
}

TEST(UploadedFileNames, StoredUnderTheDigestAndSmallVersionsNamedAfterTheirPicture) {
  const std::string digest = "0123456789abcdef0123456789abcdef";
  // The stored name is the digest plus the last extension in lower case. Nothing else of the sent
  // name remains.
  EXPECT_EQ(digest_file_name(digest, "Goods.PNG"), digest + ".png");
  EXPECT_EQ(digest_file_name(digest, "a.b.jpeg"), digest + ".jpeg");

  EXPECT_EQ(small_picture_of(digest + "-s.jpg"), digest);
  // Each name breaks one part of the pattern, which is 32 lower-case hex digits followed by
  // "-s.jpg": wrong extension, no "-s", too short, one character too many, an upper-case digit, a
  // letter beyond f.
  for (const std::string name : {digest + "-s.png", digest + ".jpg", std::string("0123-s.jpg"), digest + "x-s.jpg",
                                 std::string("0123456789ABCDEF0123456789abcdef-s.jpg"),
                                 std::string("g123456789abcdef0123456789abcdef-s.jpg")})
    EXPECT_EQ(small_picture_of(name), std::nullopt) << name;
}

// An answer is kept for 3300 seconds, a failure for a minute.
TEST(UploadTokenCache, KeepsAnAnswerFor3300SecondsAndAFailureForAMinute) {
  UploadTokenCache cache;
  int fetches = 0;
  bool fail = true;
  auto fetch = [&]() -> std::optional<Json> {
    ++fetches;
    if (fail) return std::nullopt;
    // The token carries the fetch count, so a reply shows which fetch it came from.
    return Json{{"token", "t" + std::to_string(fetches)}};
  };
  // The failure at 1000 holds through 1030 and is tried again at 1060, where t2 arrives. It still
  // serves at 4360 and is stale at 4361. That fetch fails, so 4400 gets nothing, and at 4421, 60
  // seconds later, t4 is fetched.
  const struct {
    std::int64_t now;
    bool fail;
    int fetches;       // total after the call
    std::string token;  // empty: no answer
  } steps[] = {
      {1000, true, 1, ""},
      {1030, false, 1, ""},  // the failure is remembered
      {1060, false, 2, "t2"},
      {1060 + 3300, true, 2, "t2"},
      {1061 + 3300, true, 3, ""},
      {1100 + 3300, false, 3, ""},
      {1121 + 3300, false, 4, "t4"},
      {1122 + 3300, false, 4, "t4"},
  };
  for (const auto& step : steps) {
    // Set before the call because the fetch function reads it by reference.
    fail = step.fail;
    const auto answer = cache.get(step.now, fetch);
    EXPECT_EQ(fetches, step.fetches) << step.now;
    EXPECT_EQ(answer ? (*answer)["token"].get<std::string>() : std::string(), step.token) << step.now;
  }
}

// A caller arriving during a fetch does not wait for it (nor fetch again).
TEST(UploadTokenCache, CallersDoNotWaitForAFetchInProgress) {
  UploadTokenCache cache;
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false, release = false;
  std::thread slow([&] {
    cache.get(1000, [&]() -> std::optional<Json> {
      std::unique_lock lock(mutex);
      inside = true;
      changed.notify_all();
      // Waiting releases the lock, so the main thread can see that the fetch has begun and later
      // let it go.
      changed.wait(lock, [&] { return release; });
      return Json{{"token", "slow"}};
    });
  });
  {
    std::unique_lock lock(mutex);
    // Without this wait the second call could come first and do the fetch itself.
    changed.wait(lock, [&] { return inside; });
  }
  int fetches = 0;
  // The cache has nothing older to offer, so a caller during the first fetch gets no answer at
  // once.
  EXPECT_FALSE(cache.get(1000, [&]() -> std::optional<Json> {
    ++fetches;
    return Json{{"token", "second"}};
  }));
  EXPECT_EQ(fetches, 0);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // Joined before the last check, so the slow answer has been stored by then.
  slow.join();
  // This function returns nothing, so "slow" can come only from the cache.
  EXPECT_EQ((*cache.get(1001, [] { return std::optional<Json>(); }))["token"], "slow");
}

}  // namespace
}  // namespace orvane
