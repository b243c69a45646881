// The web process's asset source: it opens only regular files below the data
// folder (the shell's asset scheme refuses the same addresses), and reads
// them at any offset as playback and seeking ask.

#include "platform/web_process/asset_source.hpp"
#include "tests/support/percent_encode.hpp"
#include "tests/support/temp_folder.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// Checks the asset source the web process registers by driving it as a demuxer would. address
// percent-encodes the whole path after the localhost host, open_source asks GStreamer for the
// element handling that address and activates its pad in pull mode, and read pulls byte ranges
// from that pad. SetUpTestSuite builds one temporary tree that every test shares (a scope folder
// with a 300000-byte recording, a neighbouring folder, a name sharing the scope's prefix, and two
// links leading out) and registers the source for the scope once. The Element deleter returns each
// element to NULL before releasing it.
std::string address(const fs::path& path) { return "asset://localhost/" + test_support::percent_encode(path.string()); }

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct ElementDeleter {
  void operator()(GstElement* element) const {
    // GStreamer expects an element to be back in the NULL state before its last reference goes, so
    // a source left in READY with an active pad is shut down first.
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
  }
};
using Element = std::unique_ptr<GstElement, ElementDeleter>;

// The source for an address, started in pull mode as a demuxer drives it;
// null when the address is refused or the file fails to open.
Element open_source(const std::string& uri) {
  // Null here means either no registered handler took the address or the handler refused it when
  // its URI was set; the caller sees null in both cases.
  GstElement* made = gst_element_make_from_uri(GST_URI_SRC, uri.c_str(), nullptr, nullptr);
  if (made == nullptr) return nullptr;
  Element element(made);
  // Confirms that the asset source answered the address, and not some other handler registered for
  // the same scheme.
  EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(made)), web_process::kAssetSourceName);
  gst_element_set_state(made, GST_STATE_READY);
  GstPad* pad = gst_element_get_static_pad(made, "src");
  // A failed activation also becomes null, so the tests treat a file that cannot be served the
  // same as a refused address.
  const bool active = gst_pad_activate_mode(pad, GST_PAD_MODE_PULL, TRUE);
  gst_object_unref(pad);
  return active ? std::move(element) : nullptr;
}

// The bytes at [offset, offset + length), or nullopt at the end of the file.
std::optional<std::string> read(GstElement* element, std::uint64_t offset, unsigned length) {
  GstPad* pad = gst_element_get_static_pad(element, "src");
  GstBuffer* buffer = nullptr;
  // Near the end of the file the source returns fewer bytes than asked for, and once offset is at
  // or past the end it returns a non-OK flow.
  const GstFlowReturn flow = gst_pad_get_range(pad, offset, length, &buffer);
  gst_object_unref(pad);
  // End of stream and errors both become nullopt, so this helper cannot tell them apart.
  if (flow != GST_FLOW_OK) return std::nullopt;
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_READ);
  std::string bytes(reinterpret_cast<const char*>(map.data), map.size);
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  return bytes;
}

// The state is static because a process serves only one folder, as the last test shows, so the
// scope is registered once for the whole suite.
class AssetSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    temp_ = new test_support::TempFolder("asset-source");
    scope_ = new fs::path(temp_->path() / "data" / "app.velmora.desktop");
    const fs::path root = temp_->path() / "data";
    fs::create_directories(*scope_ / "audio-recordings");
    fs::create_directories(root / "other-app");
    // The recording is an alphabet repeated to 300000 bytes, so each byte follows from its offset
    // modulo 26 and any slice can be predicted from recording_.
    for (int i = 0; i < 300000; ++i) recording_ += static_cast<char>('a' + i % 26);
    write(*scope_ / "audio-recordings" / "meeting.wav", recording_);
    write(root / "other-app" / "secret.wav", "secret");
    write(root / "app.velmora.desktop-evil.wav", "evil");  // shares the scope's name as a prefix
    // Both links sit inside the scope but point out of it, so only resolving the link reveals
    // where the file really is.
    fs::create_symlink(root / "other-app" / "secret.wav", *scope_ / "link.wav");
    fs::create_directory_symlink(root / "other-app", *scope_ / "linked-dir");
    auto registered = web_process::register_asset_source(*scope_);
    ASSERT_TRUE(registered) << registered.error();
  }

  static void TearDownTestSuite() {
    delete scope_;
    delete temp_;
  }

  static test_support::TempFolder* temp_;
  static fs::path* scope_;
  static std::string recording_;
};

test_support::TempFolder* AssetSourceTest::temp_ = nullptr;
fs::path* AssetSourceTest::scope_ = nullptr;
std::string AssetSourceTest::recording_;

TEST_F(AssetSourceTest, OpensOnlyRegularFilesInsideTheDataFolder) {
  const fs::path& scope = *scope_;
  const fs::path root = scope.parent_path();
  struct Case {
    const char* what;
    std::string uri;
    bool opens;
  };
  // These cases should open: the scheme and host in capitals, a trailing query, and an unescaped
  // path. These should be refused: escapes out of the scope by dots, by links or by a shared name
  // prefix, a folder, a missing file, a path not starting with a slash, a malformed or NUL escape,
  // and any host but localhost.
  const Case cases[] = {
      {"the recording", address(scope / "audio-recordings" / "meeting.wav"), true},
      {"a host in capitals",
       "ASSET://LOCALHOST/" + test_support::percent_encode((scope / "audio-recordings" / "meeting.wav").string()),
       true},
      {"a query after the path", address(scope / "audio-recordings" / "meeting.wav") + "?t=1", true},
      {"a traversal out of the folder", address(scope / "audio-recordings" / ".." / ".." / "other-app" / "secret.wav"),
       false},
      {"a link to a file outside", address(scope / "link.wav"), false},
      {"a file below a linked folder", address(scope / "linked-dir" / "secret.wav"), false},
      {"an absolute path outside", address("/etc/passwd"), false},
      {"a sibling sharing the folder's name", address(root / "app.velmora.desktop-evil.wav"), false},
      {"a folder", address(scope / "audio-recordings"), false},
      {"a missing file", address(scope / "audio-recordings" / "none.wav"), false},
      {"a relative path", "asset://localhost/audio-recordings%2Fmeeting.wav", false},
      {"a path given unescaped", "asset://localhost/" + (scope / "audio-recordings" / "meeting.wav").string(), true},
      {"a malformed escape", "asset://localhost/%2Ftmp%zz.wav", false},
      {"an encoded NUL",
       "asset://localhost/" + test_support::percent_encode((scope / "audio-recordings").string()) + "%00.wav", false},
      {"another host",
       "asset://example.com/" + test_support::percent_encode((scope / "audio-recordings" / "meeting.wav").string()),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Element source = open_source(c.uri);
    EXPECT_EQ(source != nullptr, c.opens);
    if (source && c.opens) {
      EXPECT_EQ(read(source.get(), 0, 64).value_or(""), recording_.substr(0, 64));
    }
  }
}

TEST_F(AssetSourceTest, ReadsAnyPartAsPlaybackAndSeekingAskForIt) {
  Element source = open_source(address(*scope_ / "audio-recordings" / "meeting.wav"));
  ASSERT_NE(source, nullptr);
  const std::uint64_t size = recording_.size();
  struct Case {
    const char* what;
    std::uint64_t offset;
    unsigned length;
    std::optional<std::string> bytes;
  };
  // All reads use one source, going forward, past the end and back, as a seeking demuxer would. At
  // offset 299990 a request for 4096 bytes returns only the last 10, and any offset at or beyond
  // 300000 gives no bytes.
  const Case cases[] = {
      {"the header", 0, 44, recording_.substr(0, 44)},
      {"a block in the middle, after a seek", 150001, 65536, recording_.substr(150001, 65536)},
      {"a block running past the end", size - 10, 4096, recording_.substr(size - 10)},
      {"the last byte", size - 1, 1, recording_.substr(size - 1)},
      {"at the end", size, 4096, std::nullopt},
      {"beyond the end", size + 12345, 4096, std::nullopt},
      {"back to the start", 0, 8, recording_.substr(0, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(source.get(), c.offset, c.length), c.bytes);
  }
}

TEST_F(AssetSourceTest, ServesOneFolderPerProcess) {
  // SetUpTestSuite already registered this scope, so registering the same folder again succeeds;
  // only a different folder is refused, with an error that mentions another folder.
  EXPECT_TRUE(web_process::register_asset_source(*scope_));
  const auto other = web_process::register_asset_source(temp_->path() / "data" / "other-app");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("another folder"), std::string::npos);
}

}  // namespace
