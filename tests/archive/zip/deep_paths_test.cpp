// Deep trees unpack in work proportional to their entries: neighbouring
// entries reuse the folder the one before them opened.

#include "archive/zip/target_folder.hpp"
#include "archive/zip/unpack_archive.hpp"
#include "archive/zip/zip_archive.hpp"

#include "tests/support/log_capture.hpp"
#include "tests/support/temp_folder.hpp"
#include "zip_writer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>

namespace archive::zip {
namespace {

namespace fs = std::filesystem;
using testing::TestEntry;
using detail::TargetFolder;
using detail::ZipArchive;

// Deep enough that quadratic folder work, in the millions, stands far above the linear bound
// checked at the end.
constexpr std::size_t kDepth = 2000;

// "d/d/.../d/" of `depth` folders.
std::string folders(std::size_t depth) {
  // For depth 3 this gives "d/d/d/"; the trailing slash makes it a folder entry's name.
  std::string path;
  for (std::size_t i = 0; i < depth; ++i) path += "d/";
  return path;
}

TEST(DeepPaths, FolderCallsGrowWithEntriesNotWithDepthTimesEntries) {
  struct Case {
    const char* name;
    std::vector<TestEntry> entries;
  };
  std::vector<TestEntry> deeper, side_by_side, climbing;
  // Folder entries d/, d/d/ and so on, each one level deeper and carrying mode 040755 (a directory
  // with rwxr-xr-x), so each needs one folder beyond the one before it.
  for (std::size_t i = 1; i <= kDepth; ++i)
    deeper.emplace_back(folders(i), "", testing::kStored, testing::kHostUnix, testing::unix_attributes(040755));
  // Two thousand files in the same deepest folder; after the first, each should reuse the folder
  // already opened.
  for (std::size_t i = 0; i < kDepth; ++i) side_by_side.emplace_back(folders(kDepth) + "f" + std::to_string(i), "x");
  // Starts at the deepest level and rises one level per entry, so each reused folder must be left
  // one step up; the loop stops after i reaches 1.
  for (std::size_t i = kDepth; i >= 1; --i)
    climbing.emplace_back(folders(i) + "f", "x", testing::kStored, testing::kHostUnix,
                          testing::unix_attributes(0100644));
  const std::vector<Case> cases = {
      {"a folder entry one deeper each, with modes", deeper},
      {"files side by side in the deepest folder", side_by_side},
      {"a file a level up each", climbing},
  };
  for (const auto& c : cases) {
    test_support::TempFolder root{"deep-paths"};
    testing::write_zip(root / "archive.zip", c.entries);
    auto archive = ZipArchive::read(::open((root / "archive.zip").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(archive) << archive.error();
    const auto out = (root / "out").string();
    TargetFolder target{out};
    test_support::LogCapture log;
    auto unpacked = detail::unpack_archive(*archive, out, target);
    ASSERT_TRUE(unpacked) << c.name << ": " << unpacked.error();
    EXPECT_TRUE(fs::exists(root / "out" / c.entries.front().name)) << c.name;
    EXPECT_TRUE(fs::exists(root / "out" / c.entries.back().name)) << c.name;
    // A walk from the target for each entry would make about 2 * 2,000 * 2,000.
    EXPECT_LE(target.folder_calls(), 4 * (c.entries.size() + kDepth)) << c.name;
  }
}

}  // namespace
}  // namespace archive::zip
