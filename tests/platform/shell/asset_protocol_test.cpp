// The asset protocol: its scope (canonical paths, links, traversal), the
// media-only content types, and HTTP ranges.

#include "platform/shell/asset_protocol.hpp"
#include "tests/support/percent_encode.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The fixture builds the folder tree under a temporary root. It contains the scope folder, a
// sibling application folder, a file whose name starts with the scope's name, and two symlinks
// inside the scope that lead out.
class AssetProtocolTest : public ::testing::Test {
 protected:
  // scope_ is set here rather than at its declaration, because it is built from root_.
  void SetUp() override {
    scope_ = root_ / "data" / "app.velmora.desktop";
    fs::create_directories(scope_ / "audio-recordings");
    fs::create_directories(root_ / "data" / "other-app");
    write(scope_ / "audio-recordings" / "meeting.wav", std::string(1000, 'a'));
    write(scope_ / "page.html", "<script>alert(1)</script>");
    write(root_ / "data" / "other-app" / "secret.wav", "secret");
    write(root_ / "data" / "app.velmora.desktop-evil.wav", "evil");  // shares the scope's name as a prefix
    // A file link inside the scope whose target lies outside it.
    fs::create_symlink(root_ / "data" / "other-app" / "secret.wav", scope_ / "link.wav");
    // A folder link inside the scope, so a path through it looks inside but resolves outside.
    fs::create_directory_symlink(root_ / "data" / "other-app", scope_ / "linked-dir");
  }

  // The temporary stream writes and closes at the end of the full expression, so the file is
  // complete before the next line reads it.
  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  // The whole absolute path is percent-encoded into the URL. The origin passed here is the one the
  // answer's Access-Control-Allow-Origin echoes.
  shell::SchemeResponse get(const fs::path& path, std::optional<std::string_view> range = std::nullopt) {
    const std::string url = test_support::percent_encode(path.string());
    return shell::serve_asset({url, "GET", range, "velmora-app://localhost"}, scope_);
  }

  // temp_ is declared before root_, so it is built first and root_ can take its path.
  test_support::TempFolder temp_{"asset-test"};
  fs::path root_ = temp_.path();
  fs::path scope_;
};

// The second case climbs with ".." and comes back into the scope, so it is accepted. The cases
// show paths are judged after resolving ".." and links, not by their text. A missing file inside
// the scope gets 404, while paths outside get 403.
TEST_F(AssetProtocolTest, ServesOnlyRegularFilesInsideTheApplicationsFolder) {
  struct Case {
    fs::path path;
    int status;
  };
  const Case cases[] = {
      {scope_ / "audio-recordings" / "meeting.wav", 200},
      {scope_ / "audio-recordings" / ".." / "audio-recordings" / "meeting.wav", 200},
      {scope_ / ".." / "other-app" / "secret.wav", 403},       // traversal out of the folder
      {root_ / "data" / "other-app" / "secret.wav", 403},      // the user's data folder, not ours
      {root_ / "data" / "app.velmora.desktop-evil.wav", 403},  // a sibling that shares the prefix
      {scope_ / "link.wav", 403},                              // a link that leads outside
      {scope_ / "linked-dir" / "secret.wav", 403},
      {scope_ / "audio-recordings", 403},  // a folder
      {scope_ / "missing.wav", 404},
      {"/etc/passwd", 403},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.path).status, c.status) << c.path;
  // "relative%2Fpath.wav" decodes to a relative path, which is refused with 403.
  EXPECT_EQ(shell::serve_asset({"relative%2Fpath.wav", "GET", std::nullopt, ""}, scope_).status, 403);
  // A file inside the scope is still refused with 405 when the method is POST.
  EXPECT_EQ(shell::serve_asset(
                {test_support::percent_encode((scope_ / "page.html").string()), "POST", std::nullopt, ""}, scope_)
                .status,
            405);
}

// The HTML file is served, but as an opaque octet stream under a "default-src 'none'; sandbox"
// policy with nosniff. This means its script is not run as a page.
TEST_F(AssetProtocolTest, FilesAreServedAsMediaNeverAsDocuments) {
  const auto wav = get(scope_ / "audio-recordings" / "meeting.wav");
  EXPECT_EQ(wav.content_type, "audio/wav");
  const auto html = get(scope_ / "page.html");
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.content_type, "application/octet-stream");
  ASSERT_NE(html.header("Content-Security-Policy"), nullptr);
  EXPECT_EQ(*html.header("Content-Security-Policy"), "default-src 'none'; sandbox");
  EXPECT_EQ(*html.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(*wav.header("Access-Control-Allow-Origin"), "velmora-app://localhost");
}

TEST_F(AssetProtocolTest, RangesAreAnsweredWithPartialContent) {
  struct Case {
    const char* range;
    int status;
    std::uint64_t offset, length;
    const char* content_range;
  };
  const Case cases[] = {
      {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
      {"bytes=500-", 206, 500, 500, "bytes 500-999/1000"},
      {"bytes=-100", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=900-5000", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=0-1,5-6", 200, 0, 1000, nullptr},  // several ranges: the whole file
      {"items=0-5", 200, 0, 1000, nullptr},
      {"bytes=9-3", 200, 0, 1000, nullptr},
  };
  for (const auto& c : cases) {
    const auto response = get(scope_ / "audio-recordings" / "meeting.wav", std::string_view(c.range));
    EXPECT_EQ(response.status, c.status) << c.range;
    // A null content_range marks the cases whose header is not checked.
    if (c.content_range) {
      ASSERT_NE(response.header("Content-Range"), nullptr) << c.range;
      EXPECT_EQ(*response.header("Content-Range"), c.content_range) << c.range;
    }
    // A 416 answer has no file part to check.
    if (c.status != 416) {
      ASSERT_TRUE(response.file) << c.range;
      EXPECT_EQ(response.file->offset, c.offset) << c.range;
      EXPECT_EQ(response.file->length, c.length) << c.range;
    }
  }
}

// The file is 40 << 20 = 41943040 bytes, made by resize_file without writing data.
TEST_F(AssetProtocolTest, LongBoundedRangesAreCappedAndOpenOnesStream) {
  const auto big = scope_ / "big.wav";
  std::ofstream(big, std::ios::binary).close();
  fs::resize_file(big, 40u << 20);  // sparse
  // The bounded range asks for about 30 MB but gets kMaxBoundedRange. The Content-Range end of
  // 16777215 shows that cap is 16777216 bytes.
  const auto bounded = get(big, std::string_view("bytes=0-30000000"));
  EXPECT_EQ(bounded.status, 206);
  EXPECT_EQ(bounded.file->length, shell::kMaxBoundedRange);
  EXPECT_FALSE(bounded.file->to_end);
  EXPECT_EQ(*bounded.header("Content-Range"), "bytes 0-16777215/41943040");
  // An open range is not capped: its length is 41943040 - 100 = 41942940, and to_end marks it as
  // read to the end.
  const auto open = get(big, std::string_view("bytes=100-"));
  EXPECT_EQ(open.file->length, (40u << 20) - 100);
  EXPECT_TRUE(open.file->to_end);
}

}  // namespace
