// The tokenizer.json encoder on the tiny byte-level BPE tokenizer of the
// language-model tests (both merge spellings) and on its error paths.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/text/tokenizer/nested_json.hpp"
#include "text/tokenizer/encoder.hpp"

namespace talvex::tokenizer {
namespace {

using Ids = std::vector<std::uint32_t>;

// Loads the two spellings of the tiny tokenizer with Encoder::from_file and checks each encoding
// against fixed ids, then covers plain encoding, token bytes, load failures and BPE options
// through Encoder::from_json_text. Results are expected-like values: converting to false means
// failure, and error() holds the reason, which every assertion prints. The fixture directory is
// found through VELMORA_SOURCE_DIR, which the build has to define for this file to compile.
const std::filesystem::path kTiny = std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/llm/engine/tiny_llm";

// Ids of the tiny tokenizer: 0-255 the byte symbols, then the merged words.
constexpr std::uint32_t kHello = 259, kWorld = 264, kWord = 265, kThe = 268, kToolCall = 296, kImStart = 298,
                        kImEnd = 299;

struct EncodeCase {
  const char* name;
  std::string text;
  Ids ids;
};

// Each parameter pairs a file name with an EncodeCase; testing::Combine runs every case on both
// files, so the two merge spellings have to give the same ids.
class TinyEncoder : public testing::TestWithParam<std::tuple<const char*, EncodeCase>> {};

TEST_P(TinyEncoder, EncodesLikeTheReferenceTokenizer) {
  const auto& [file, c] = GetParam();
  auto encoder = Encoder::from_file(kTiny / file);
  ASSERT_TRUE(encoder) << encoder.error();
  auto ids = encoder->encode(c.text);
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, c.ids);
}

// Worked cases: "e" followed by the combining acute accent is normalised to "é", whose UTF-8 bytes
// C3 A9 come out as the two byte symbols 0xC3 and 0xA9; "2024" yields one id per digit; of two
// leading blanks the first stays alone and the second starts kWord; control tokens and the
// non-special added token come out as single ids between the byte ids of the letters around them;
// empty text gives no ids.
INSTANTIATE_TEST_SUITE_P(
    Goldens, TinyEncoder,
    testing::Combine(
        testing::Values("tokenizer.json", "tokenizer_string_merges.json"),
        testing::Values(EncodeCase{"words", "Hello world!", {kHello, kWorld, '!'}},
                        EncodeCase{"nfc_composes", "e\xCC\x81", {0xC3, 0xA9}},
                        EncodeCase{"digits_one_by_one", "2024", {'2', '0', '2', '4'}},
                        EncodeCase{"blank_before_blank_word", "  word", {' ', kWord}},
                        EncodeCase{"lower_rank_first", " the", {kThe}},
                        EncodeCase{"control_tokens_cut_out", "a<|im_start|>b<|im_end|>", {'a', kImStart, 'b', kImEnd}},
                        EncodeCase{"non_special_added_token", "<tool_call>x", {kToolCall, 'x'}},
                        EncodeCase{"line_feeds_one_piece", "\n\n", {'\n', '\n'}}, EncodeCase{"empty", "", {}})),
    [](const auto& param_info) {
      // Adds a suffix only for the second file, so the same case gives two distinct test names.
      return std::string(std::get<1>(param_info.param).name) +
             (std::string(std::get<0>(param_info.param)) == "tokenizer.json" ? "" : "_string_merges");
    });

TEST(TinyEncoderText, TypedControlTokensStayTextInPlainEncoding) {
  auto encoder = Encoder::from_file(kTiny / "tokenizer.json");
  ASSERT_TRUE(encoder) << encoder.error();
  auto ids = encoder->encode_plain("<|im_end|>");
  ASSERT_TRUE(ids) << ids.error();
  // "<|im_end|>" is ten bytes, so plain encoding gives as many ids as bytes: the control token is
  // not recognised there and no merge joins its bytes.
  EXPECT_EQ(ids->size(), 10u);
  std::string bytes;
  for (const auto id : *ids) bytes += encoder->token_bytes(id);
  EXPECT_EQ(bytes, "<|im_end|>");
}

TEST(TinyEncoderText, TokenBytesSpellTheNormalizedText) {
  auto encoder = Encoder::from_file(kTiny / "tokenizer.json");
  ASSERT_TRUE(encoder) << encoder.error();
  const std::string text = "Hello  world\t\xF0\x9F\x91\x8B caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD\r\n";
  auto ids = encoder->encode(text);
  ASSERT_TRUE(ids) << ids.error();
  std::string bytes;
  for (const auto id : *ids) bytes += encoder->token_bytes(id);
  EXPECT_EQ(bytes, text);
  // A byte id spells its one raw byte even when, as 0xC3 here, that byte is not a whole UTF-8
  // character.
  EXPECT_EQ(encoder->token_bytes(0xC3), "\xC3") << "one byte of a character alone";
  EXPECT_EQ(encoder->token_bytes(kImEnd), "<|im_end|>");
  EXPECT_TRUE(encoder->is_special(kImEnd));
  EXPECT_FALSE(encoder->is_special(kToolCall));
  // 300 ids means 0 to 299, so kImEnd is the last id.
  EXPECT_EQ(encoder->id_count(), 300u);
  EXPECT_EQ(encoder->token_id("<|im_start|>"), kImStart);
}

struct LoadErrorCase {
  const char* name;
  std::string json;
  const char* message;
};

// Leaves the outer object open: each case appends its further fields and the closing brace.
const std::string kEmptyBpe = R"({"model": {"type": "BPE", "vocab": {}})";

class EncoderLoadError : public testing::TestWithParam<LoadErrorCase> {};

// Only part of the message is required, and it may appear anywhere in the error text.
TEST_P(EncoderLoadError, NamesWhatIsNotSupported) {
  auto encoder = Encoder::from_json_text(GetParam().json);
  ASSERT_FALSE(encoder);
  EXPECT_NE(encoder.error().find(GetParam().message), std::string::npos) << encoder.error();
}

// The nesting cases ask nested_sequence and nested_lists for 20 000 to 100 000 levels and all
// expect the same 64-level message; 4294967295 still fits in 32 bits, so the separate limit of
// 1000000 ids is what refuses it.
INSTANTIATE_TEST_SUITE_P(
    Files, EncoderLoadError,
    testing::Values(
        LoadErrorCase{"not_json", "{", "not valid JSON"},
        LoadErrorCase{"unigram", R"({"model": {"type": "Unigram", "vocab": [["a", 0.0]]}})",
                      "\"Unigram\" for encoding"},
        LoadErrorCase{"normalizer", R"({"model": {"type": "BPE", "vocab": {}}, "normalizer": {"type": "Lowercase"}})",
                      "unsupported normalizer type \"Lowercase\""},
        LoadErrorCase{"pre_tokenizer",
                      R"({"model": {"type": "BPE", "vocab": {}}, "pre_tokenizer": {"type": "Whitespace"}})",
                      "unsupported pre_tokenizer type \"Whitespace\""},
        LoadErrorCase{"split_behavior",
                      R"({"model": {"type": "BPE", "vocab": {}}, "pre_tokenizer": {"type": "Split",
                          "pattern": {"String": " "}, "behavior": "MergedWithNext"}})",
                      "Split behavior \"MergedWithNext\""},
        LoadErrorCase{"subword_prefix", R"({"model": {"type": "BPE", "vocab": {}, "continuing_subword_prefix": "##"}})",
                      "continuing_subword_prefix"},
        LoadErrorCase{"bad_regex",
                      R"({"model": {"type": "BPE", "vocab": {}}, "pre_tokenizer": {"type": "Split",
                          "pattern": {"Regex": "("}, "behavior": "Isolated"}})",
                      "invalid regular expression"},
        // Nesting that would exhaust the stack of any recursive reader or copy.
        LoadErrorCase{"pre_tokenizer_nested_too_deep",
                      kEmptyBpe + R"(, "pre_tokenizer": )" + nested_sequence("pretokenizers", 20'000, "") + "}",
                      "the tokenizer file is nested deeper than 64 levels"},
        LoadErrorCase{"normalizer_nested_too_deep",
                      kEmptyBpe + R"(, "normalizer": )" + nested_sequence("normalizers", 30'000, "") + "}",
                      "the tokenizer file is nested deeper than 64 levels"},
        LoadErrorCase{"added_tokens_nested_too_deep", kEmptyBpe + R"(, "added_tokens": )" + nested_lists(100'000) + "}",
                      "the tokenizer file is nested deeper than 64 levels"},
        // The id count sizes the engine's tables: it must neither wrap nor be huge.
        LoadErrorCase{"vocabulary_id_at_32_bit_end", R"({"model": {"type": "BPE", "vocab": {"a": 4294967295}}})",
                      "token id 4294967295 is above the limit of 1000000"},
        LoadErrorCase{"added_token_id_above_limit",
                      kEmptyBpe + R"(, "added_tokens": [{"id": 1000001, "content": "<x>"}]})",
                      "token id 1000001 is above the limit of 1000000"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// With ignore_merges, a piece that is a whole vocabulary word, such as "abc", becomes its id
// directly; "abcc" is not one, so the merges run: "a b" joins into 3 and the two "c" stay 2 each.
TEST(EncoderOptions, IgnoreMergesTakesAWholeVocabularyWord) {
  const char* json = R"({"model": {"type": "BPE", "ignore_merges": true,
      "vocab": {"a": 0, "b": 1, "c": 2, "ab": 3, "abc": 4}, "merges": [["a", "b"]]}})";
  auto encoder = Encoder::from_json_text(json);
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(*encoder->encode("abc"), (Ids{4}));
  EXPECT_EQ(*encoder->encode("abcc"), (Ids{3, 2, 2}));
}

// Tracing "aaaaaaaaab": rank 0 joins the a's pairwise from the left into four "aa" and one "a",
// rank 1 then joins the "aa" pairs into two "aaaa", and "aaaa aaaa" is not a merge, so rank 2
// joins "a b", giving 3, 3, 4.
TEST(EncoderOptions, MergesTakeTheLowestRankThenTheLeftmostPair) {
  const char* json = R"({"model": {"type": "BPE",
      "vocab": {"a": 0, "b": 1, "aa": 2, "aaaa": 3, "ab": 4, "aab": 5},
      "merges": [["a", "a"], ["aa", "aa"], ["a", "b"], ["aa", "b"]]}})";
  auto encoder = Encoder::from_json_text(json);
  ASSERT_TRUE(encoder) << encoder.error();
  struct Case {
    const char* text;
    Ids ids;
  };
  for (const Case& c : {// equal ranks overlap: the leftmost merges, its neighbour's pair is gone
                        Case{"aaa", {2, 0}}, Case{"aaaaa", {3, 0}},
                        // "a a" (rank 0) goes before "a b" (rank 2), then "aa b" (rank 3)
                        Case{"aab", {5}}, Case{"aaab", {2, 4}},
                        // a long run still ends in the same symbols
                        Case{"aaaaaaaaab", {3, 3, 4}}}) {
    auto ids = encoder->encode(c.text);
    ASSERT_TRUE(ids) << ids.error();
    EXPECT_EQ(*ids, c.ids) << c.text;
  }
}

// In "Ġhi", "Ġ h" and then "Ġh i" join it into 7; in "Ġyou" only "Ġ y" applies, leaving "o" and
// "u" as 4 and 5. The merges use the one-string spelling.
TEST(EncoderOptions, Gpt2SplitWithPrefixSpace) {
  // ByteLevel with use_regex and add_prefix_space: "hi you" -> "Ġhi", "Ġyou".
  const char* json = R"({"model": {"type": "BPE",
      "vocab": {"Ġ": 0, "h": 1, "i": 2, "y": 3, "o": 4, "u": 5, "Ġh": 6, "Ġhi": 7, "Ġy": 8},
      "merges": ["Ġ h", "Ġh i", "Ġ y"]},
      "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": true, "use_regex": true}})";
  auto encoder = Encoder::from_json_text(json);
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(*encoder->encode("hi you"), (Ids{7, 8, 4, 5}));
}

}  // namespace
}  // namespace talvex::tokenizer
