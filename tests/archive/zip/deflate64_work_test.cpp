// What a Deflate64 member's block headers may cost: every block brings a code
// of its own or names the fixed one, so a member of empty blocks must cost
// table work in proportion to its blocks, not 32,768 slots a block.

#include "archive/zip/huffman_table.hpp"
#include "archive/zip/zip.hpp"

#include "deflate64_writer.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_folder.hpp"
#include "zip_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace archive::zip {
namespace {

using testing::Deflate64Writer;
using detail::HuffmanTable;

std::string empty_blocks(std::size_t count, bool dynamic) {
  Deflate64Writer writer;
  for (std::size_t i = 0; i < count; ++i) {
    if (dynamic)
      writer.empty_dynamic_block();
    else
      writer.fixed_block(false).end_of_block();
  }
  return writer.fixed_block(true).end_of_block().text();
}

TEST(Deflate64Work, EmptyBlocksCostTableWorkInProportion) {
  struct Case {
    const char* name;
    std::string raw;
    std::uint64_t max_slots;
  };
  // 100 KB of empty fixed blocks (10 bits each); 2,000 blocks of 15-bit codes (12 bytes each).
  const std::vector<Case> cases = {
      {"fixed", empty_blocks(80'000, false), 1024},
      {"dynamic", empty_blocks(2'000, true), 2'000 * 4096},
  };
  for (const auto& c : cases) {
    test_support::TempFolder root{"deflate64-work"};
    testing::TestEntry entry{"empty.bin", "", testing::kDeflate64};
    entry.raw = c.raw;
    testing::write_zip(root / "archive.zip", {entry});
    test_support::LogCapture log;
    const std::uint64_t before = HuffmanTable::slots_filled();
    auto result = unpack((root / "archive.zip").string(), (root / "out").string());
    const std::uint64_t slots = HuffmanTable::slots_filled() - before;
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(std::filesystem::file_size(root / "out" / "empty.bin"), 0u) << c.name;
    EXPECT_LE(slots, c.max_slots) << c.name << ": " << c.raw.size() << " bytes";
  }
}

}  // namespace
}  // namespace archive::zip
