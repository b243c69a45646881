// The two tokenizer.json fixtures as whole files: a Metaspace/Unigram one and
// a byte-fallback one with a Sequence decoder and Oniguruma patterns.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "text/tokenizer/tokenizer.hpp"

namespace talvex::tokenizer {
namespace {

// Loads each fixture file from the ctc fixture directory with Tokenizer::from_file, requires a
// Unigram vocabulary of 1024 entries, and decodes a list of ids with or without special tokens to
// compare the text. VELMORA_FIXTURE_DIR must be defined by the build.
const std::filesystem::path kFixtures = std::filesystem::path(VELMORA_FIXTURE_DIR) / "ctc";

struct FixtureCase {
  const char* name;
  const char* file;
  std::vector<std::uint32_t> ids;
  // When true, ids marked special, such as "<s>", "<unk>" and "<pad>", are left out of the text.
  bool skip_special;
  std::string expected;
};

class FixtureTable : public testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureTable, DecodesLikeTheModelWouldBeRead) {
  const FixtureCase& c = GetParam();
  auto tokenizer = Tokenizer::from_file(kFixtures / c.file);
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  EXPECT_EQ(tokenizer->vocabulary().kind(), VocabularyKind::Unigram);
  EXPECT_EQ(tokenizer->vocabulary().size(), 1024U);
  // Byte ids are 3 plus the byte: 198 and 172 are C3 A9, "é", and 229, 133, 175 are E2 82 AC, "€";
  // the cut run 229, 133 on its own gives one replacement character.
  auto text = tokenizer->decode(c.ids, c.skip_special);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, c.expected);
}

// Unigram ids: 1 "▁Hello", 2 ",", 3 "▁wor", 4 "ld", 5 "!", 0 "<unk>", 1024 "<pad>" (both special).
// Byte-fallback ids: 1 "<s>", 3 + b "<0xbb>", 259 "▁Caf", 260 "▁costs", 261 "▁5", 262 "▁", 263 ".".
INSTANTIATE_TEST_SUITE_P(
    Files, FixtureTable,
    testing::Values(
        FixtureCase{"unigram", "tokenizer_unigram.json", {1, 2, 3, 4, 5}, true, "Hello, world!"},
        FixtureCase{"unigram_specials_skipped", "tokenizer_unigram.json", {1024, 0, 1, 1024}, true, "Hello"},
        FixtureCase{"unigram_specials_kept", "tokenizer_unigram.json", {0, 1, 1024}, false, "<unk> Hello<pad>"},
        FixtureCase{"byte_fallback",
                    "tokenizer_byte_fallback.json",
                    {1, 259, 198, 172, 260, 261, 229, 133, 175, 262, 263, 2},
                    true,
                    "Café costs 5€."},
        FixtureCase{
            "byte_fallback_specials_kept", "tokenizer_byte_fallback.json", {1, 259, 262, 263}, false, "<s> Caf."},
        FixtureCase{"byte_fallback_broken_bytes",
                    "tokenizer_byte_fallback.json",
                    {259, 229, 133, 261},
                    true,
                    "Caf\xEF\xBF\xBD 5"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace talvex::tokenizer
