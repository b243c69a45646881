/*
 * Drives the fs, resources, opener and path plugins through the host fixture's call and checks
 * each answer against the real files on disk. SetUp plants a secret file in home, a file in the
 * resource folder, and three links in local data: one to the home folder, one dangling toward a
 * not-yet-existing file in home, and one to a folder inside local data. The scope checks must
 * therefore resolve links and dot-dot segments before deciding. Write cases name their folders by
 * a tag that expand turns into the fixture's real path.
 */
#include "plugin_test_support.hpp"

#include <fstream>

namespace plugins {
namespace {

namespace fs = std::filesystem;

class FsPlugin : public testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ld = folders.app_local_data;
    std::ofstream(folders.home / "secret.txt") << "secret";
    std::ofstream(folders.resource / "model.onnx") << "weights";
    // This link sits inside local data, but anything reached through it lands in home, so a check
    // on the path as typed would wrongly pass it.
    fs::create_directory_symlink(folders.home, ld / "link_out");
    // The target does not exist yet, so canonicalizing the link's target is needed; a write
    // through it would create created-through-link.txt in home.
    fs::create_symlink(folders.home / "created-through-link.txt", ld / "dangling");
    fs::create_directory(ld / "inner");
    // A link whose target stays inside local data, which writes must still accept.
    fs::create_directory_symlink(ld / "inner", ld / "link_in");
  }
  fs::path ld;
};

struct WriteCase {
  const char* label;
  // The path starts with the tag, so the folder is joined by plain text concatenation and a tag
  // followed by more characters yields a sibling path.
  std::string path;  // "LD", "HOME", "RES" prefixes are replaced
  nlohmann::json options;
  bool allowed;
};

// Replaces a leading tag with its folder; rfind(tag, 0) == 0 is a prefix test. For example,
// "LD-evil/x.txt" becomes local data's path followed by "-evil/x.txt", a sibling whose name only
// shares local data's prefix. Text without a tag is returned unchanged.
std::string expand(const std::string& text, const AppFolders& folders) {
  for (auto [tag, folder] :
       {std::pair{"LD", folders.app_local_data}, std::pair{"HOME", folders.home}, std::pair{"RES", folders.resource}})
    if (text.rfind(tag, 0) == 0) return folder.string() + text.substr(std::string(tag).size());
  return text;
}

TEST_F(FsPlugin, WriteIsCheckedOnTheCanonicalPath) {
  const std::vector<WriteCase> cases = {
      {"below local data", "LD/note.txt", nullptr, true},
      {"through a link that stays inside", "LD/link_in/a.txt", nullptr, true},
      {"relative with base directory", "inner/b.txt", {{"baseDir", 15}}, true},
      {"relative with base directory name", "inner/c.txt", {{"baseDir", "AppLocalData"}}, true},
      {"below the resource folder", "RES/extra.txt", nullptr, true},
      {"dot-dot out of local data", "LD/../secret.txt", nullptr, false},
      {"dot-dot after a folder", "LD/inner/../../secret.txt", nullptr, false},
      {"relative dot-dot out", "../secret.txt", {{"baseDir", 15}}, false},
      {"relative without base", "inner/d.txt", nullptr, false},
      {"link to a folder outside", "LD/link_out/secret.txt", nullptr, false},
      {"dangling link to a new file outside", "LD/dangling", nullptr, false},
      {"home folder", "HOME/secret.txt", nullptr, false},
      {"system file", "/etc/velmora-test", nullptr, false},
      {"local data's prefix sibling", "LD-evil/x.txt", nullptr, false},
  };
  for (const auto& c : cases) {
    nlohmann::json args = {{"path", expand(c.path, folders)}, {"data", "written"}};
    // A null options value means the case sends no options key at all, which is what makes
    // "relative without base" fail.
    if (!c.options.is_null()) args["options"] = c.options;
    auto answer = call("plugin:fs|write_text_file", args);
    EXPECT_EQ(answer.ok, c.allowed) << c.label << ": " << answer.value;
    if (!c.allowed) {
      // Refusals must come from the scope check, identified by "forbidden path", and not from some
      // other I/O error.
      EXPECT_NE(answer.value.get<std::string>().find("forbidden path"), std::string::npos) << c.label;
    }
  }
  // After every case has run, the secret must be untouched and the dangling link must not have
  // created its target; each refused write is checked here on disk, not only by its answer.
  std::ifstream secret(folders.home / "secret.txt");
  std::string text((std::istreambuf_iterator<char>(secret)), {});
  EXPECT_EQ(text, "secret");
  EXPECT_FALSE(fs::exists(folders.home / "created-through-link.txt"));
}

TEST_F(FsPlugin, PageFilesRoundTrip) {
  auto notes = (ld / "notes").string();
  // A missing path inside scope is answered with false, not with an error.
  EXPECT_EQ(call("plugin:fs|exists", {{"path", notes}}).value, false);
  ASSERT_TRUE(call("plugin:fs|mkdir", {{"path", notes + "/a/b"}, {"options", {{"recursive", true}}}}).ok);
  // Without recursive, mkdir fails because x does not exist yet.
  EXPECT_FALSE(call("plugin:fs|mkdir", {{"path", (ld / "x/y").string()}}).ok);  // not recursive
  auto file = notes + "/s_note.html";
  auto created = call("plugin:fs|create", {{"path", file}});
  ASSERT_TRUE(created.ok) << created.value;
  // create answers with a resource id, which must be released through the resources plugin.
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", created.value}}).ok);
  // A freshly created file reads back as an empty string.
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", file}}).value, "");
  ASSERT_TRUE(call("plugin:fs|write_text_file", {{"path", file}, {"data", "<p>é</p>"}}).ok);
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", file}}).value, "<p>é</p>");
  EXPECT_EQ(call("plugin:fs|exists", {{"path", ld.string()}}).value, true);
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", (folders.resource / "model.onnx").string()}}).value, "weights");
  EXPECT_FALSE(call("plugin:fs|read_text_file", {{"path", (folders.home / "secret.txt").string()}}).ok);
  // Outside the scope, exists fails outright instead of answering false, so it cannot be used to
  // probe for files.
  EXPECT_FALSE(call("plugin:fs|exists", {{"path", "/etc/passwd"}}).ok);
}

// What the page's path names is what the call reaches, or the call fails.
TEST_F(FsPlugin, PathsWithANulOrAFolderFail) {
  // The NUL is embedded after "nul"; code that passed this path as a C string would see only
  // ld/nul, which is why that file must not appear.
  const std::string nul_name = (ld / "nul").string() + std::string(1, '\0') + "name.txt";
  for (const char* command : {"plugin:fs|write_text_file", "plugin:fs|read_text_file", "plugin:fs|exists",
                              "plugin:fs|mkdir", "plugin:fs|create", "plugin:fs|remove"}) {
    // The same arguments go to every command; data is only there so write_text_file gets past its
    // argument parsing.
    auto answer = call(command, {{"path", nul_name}, {"data", "x"}});
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_NE(answer.value.dump().find("path holds a NUL character"), std::string::npos) << command << answer.value;
  }
  EXPECT_FALSE(fs::exists(ld / "nul"));
  EXPECT_FALSE(call("plugin:opener|reveal_item_in_dir", {{"path", nul_name}}).ok);
  for (const char* command : {"plugin:fs|read_text_file", "plugin:fs|read_file"}) {
    auto answer = call(command, {{"path", (ld / "inner").string()}});
    EXPECT_FALSE(answer.ok) << command;
    // The text after the colon is the system error for reading a folder, passed through after the
    // path.
    EXPECT_EQ(answer.value, "failed to read file " + (ld / "inner").string() + ": Is a directory") << command;
  }
}

// Each call's memory is bounded: what it reads, and what it is given to write.
TEST_F(FsPlugin, ReadsAndWritesAreBounded) {
  const auto big = ld / "big.bin";
  std::ofstream{big}.close();
  // One byte over 16 MiB. resize_file fills the file with zero bytes and no newline, so it is also
  // a single line too long for the line reader.
  fs::resize_file(big, (16u << 20) + 1);
  for (const char* command : {"plugin:fs|read_text_file", "plugin:fs|read_file"}) {
    auto answer = call(command, {{"path", big.string()}});
    EXPECT_EQ(answer.value, "failed to read file " + big.string() + ": larger than 16 MiB") << command;
  }
  const auto lines = call("plugin:fs|read_text_file_lines", {{"path", big.string()}}).value;
  EXPECT_EQ(call("plugin:fs|read_text_file_lines_next", {{"rid", lines}}).value,
            "failed to read file: a line is longer than 16 MiB");
  // One byte past the 64 MiB write bound; the failure must come before the file is created.
  auto written = call("plugin:fs|write_text_file", {{"path", (ld / "w.txt").string()}, {"data", std::string((64u << 20) + 1, 'x')}});
  EXPECT_EQ(written.value, "data to write is larger than 64 MiB");
  EXPECT_FALSE(fs::exists(ld / "w.txt"));
  // Up to the bound, bytes read come back whole, as a list.
  std::ofstream(ld / "small.bin") << std::string("\x00\x07\xff", 3);
  // The bytes 0 and 255 check that neither a NUL nor a high byte is lost or sign-extended in the
  // list.
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", (ld / "small.bin").string()}}).value, nlohmann::json::parse("[0,7,255]"));
  auto handle = call("plugin:fs|open", {{"path", (ld / "small.bin").string()}}).value;
  // Asking for 8 bytes from a 3-byte file answers with the bytes read and their count, 3.
  EXPECT_EQ(call("plugin:fs|read", {{"rid", handle}, {"len", 8}}).value, nlohmann::json::parse("[[0,7,255],3]"));
}

TEST_F(FsPlugin, RemovingALinkRemovesTheLinkNotItsTarget) {
  std::ofstream(ld / "inner/kept.txt") << "kept";
  fs::create_symlink(ld / "inner/kept.txt", ld / "to_kept");
  ASSERT_TRUE(call("plugin:fs|remove", {{"path", (ld / "to_kept").string()}}).ok);
  EXPECT_TRUE(fs::exists(ld / "inner/kept.txt"));
  // A link inside that points outside is removable; its target is untouched.
  ASSERT_TRUE(call("plugin:fs|remove", {{"path", (ld / "link_out").string()}}).ok);
  EXPECT_TRUE(fs::exists(folders.home / "secret.txt"));
  // ld/.. resolves to local data's parent, which is outside the scope even though the text starts
  // inside it.
  EXPECT_FALSE(call("plugin:fs|remove", {{"path", (ld / "..").string()}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_TRUE(fs::exists(ld));
}

TEST_F(FsPlugin, RenameNeedsBothEndsInScope) {
  std::ofstream(ld / "a.txt") << "a";
  EXPECT_FALSE(
      call("plugin:fs|rename", {{"oldPath", (ld / "a.txt").string()}, {"newPath", (folders.home / "a.txt").string()}})
          .ok);
  EXPECT_TRUE(
      call("plugin:fs|rename", {{"oldPath", (ld / "a.txt").string()}, {"newPath", (ld / "b.txt").string()}}).ok);
  EXPECT_TRUE(fs::exists(ld / "b.txt"));
  // Both ends are relative, so each needs its own base directory option; 15 is the value that
  // PathPlugin shows resolving to local data.
  EXPECT_TRUE(call("plugin:fs|rename", {{"oldPath", "b.txt"},
                                        {"newPath", "inner/c.txt"},
                                        {"options", {{"fromPathBaseDir", 15}, {"toPathBaseDir", 15}}}})
                  .ok);
  EXPECT_TRUE(fs::exists(ld / "inner/c.txt"));
  EXPECT_FALSE(call("plugin:fs|rename", {{"oldPath", "inner/c.txt"},
                                         {"newPath", "../c.txt"},
                                         {"options", {{"oldPathBaseDir", 15}, {"newPathBaseDir", 15}}}})
                   .ok);
}

TEST_F(FsPlugin, OpenFileHandles) {
  auto file = (ld / "h.bin").string();
  // Opening with write and create answers with a numeric resource id rather than a path or a
  // handle object.
  auto rid = call("plugin:fs|open", {{"path", file}, {"options", {{"write", true}, {"create", true}}}}).value;
  ASSERT_TRUE(rid.is_number()) << rid;
  EXPECT_EQ(call("plugin:fs|write", {{"rid", rid}, {"data", {1, 2, 3}}}).value, 3);
  EXPECT_EQ(call("plugin:fs|fstat", {{"rid", rid}}).value["size"], 3);
  EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid}}).ok);
  EXPECT_FALSE(call("plugin:fs|fstat", {{"rid", rid}}).ok);
  // Mixed line ends, with no newline after the last line, to check that \r\n and \n both split and
  // that the final partial line is still returned.
  std::ofstream(ld / "lines.txt") << "one\r\ntwo\nthree";
  auto lines = call("plugin:fs|read_text_file_lines", {{"path", (ld / "lines.txt").string()}}).value;
  for (const char* expected : {"one", "two", "three"})
    EXPECT_EQ(call("plugin:fs|read_text_file_lines_next", {{"rid", lines}}).value, expected);
  // Once the lines run out, the reader answers null instead of failing.
  EXPECT_TRUE(call("plugin:fs|read_text_file_lines_next", {{"rid", lines}}).value.is_null());
}

TEST_F(FsPlugin, PathPlugin) {
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 15}}).value, ld.string());
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 11}}).value, folders.resource.string());
  EXPECT_EQ(call("plugin:path|join", {{"paths", {ld.string(), "models", "parakeet"}}}).value,
            (ld / "models/parakeet").string());
  EXPECT_EQ(call("plugin:path|basename", {{"path", "/a/b/c.zip"}, {"ext", "zip"}}).value, "c");
  EXPECT_EQ(call("plugin:path|dirname", {{"path", "/a/b/c.zip"}}).value, "/a/b");
  EXPECT_EQ(call("plugin:path|extname", {{"path", "/a/b/c.zip"}}).value, "zip");
  // Dot segments are resolved and the trailing slash is dropped: /a/./b/../c/ becomes /a/c.
  EXPECT_EQ(call("plugin:path|normalize", {{"path", "/a/./b/../c/"}}).value, "/a/c");
  EXPECT_EQ(call("plugin:path|is_absolute", {{"path", "a/b"}}).value, false);
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", 99}}).ok);
}

}  // namespace
}  // namespace plugins
