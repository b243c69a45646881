// Reading tokenizer.json: the four vocabulary kinds, added and special tokens,
// decoding ids end to end, and the load failures a damaged or foreign file gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "tests/text/tokenizer/nested_json.hpp"
#include "text/tokenizer/tokenizer.hpp"

namespace talvex::tokenizer {
namespace {

// Builds tokenizer.json texts around a model and checks that Tokenizer::from_json_text reads each
// vocabulary kind both ways, keeps the model fields an encoder needs, decodes ids through added
// tokens and decoders, and refuses damaged files with a message that starts as expected.
// with_model puts the model under "model" beside a version field and appends rest before the
// closing brace, so rest must be empty or begin with a comma. Texts nested far too deep come from
// nested_sequence and nested_lists and must be refused with the 64-level message.
std::string with_model(const std::string& model, const std::string& rest = "") {
  return R"({"version": "1.0", "model": )" + model + rest + "}";
}

// One model per kind, with one id and token to look up both ways; unk is what unk_token() must
// give, std::nullopt when the model names none.
struct VocabularyCase {
  const char* name;
  std::string model;
  VocabularyKind kind;
  std::uint32_t id;
  std::string token;
  std::optional<std::string> unk;
};

class VocabularyTable : public testing::TestWithParam<VocabularyCase> {};

TEST_P(VocabularyTable, MapsIdsAndTokensBothWays) {
  const VocabularyCase& c = GetParam();
  auto tokenizer = Tokenizer::from_json_text(with_model(c.model));
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  const Vocabulary& vocabulary = tokenizer->vocabulary();
  EXPECT_EQ(vocabulary.kind(), c.kind);
  ASSERT_NE(vocabulary.id_to_token(c.id), nullptr);
  EXPECT_EQ(*vocabulary.id_to_token(c.id), c.token);
  EXPECT_EQ(vocabulary.token_to_id(c.token), c.id);
  // Id 999 lies outside every model here, so the lookup gives nullptr rather than failing.
  EXPECT_EQ(vocabulary.id_to_token(999), nullptr);
  EXPECT_EQ(vocabulary.unk_token(), c.unk);
}

// A Unigram id is the entry's position in the list, so "▁a" is 1; the BPE case shows that null
// optional fields are accepted.
INSTANTIATE_TEST_SUITE_P(
    Kinds, VocabularyTable,
    testing::Values(
        VocabularyCase{"unigram",
                       R"({"type": "Unigram", "unk_id": 0, "byte_fallback": true,
                           "vocab": [["<unk>", 0.0], ["▁a", -1.5], ["b", -2.0]]})",
                       VocabularyKind::Unigram, 1, "▁a", "<unk>"},
        VocabularyCase{"bpe",
                       R"({"type": "BPE", "dropout": null, "unk_token": null, "continuing_subword_prefix": null,
                           "end_of_word_suffix": null, "fuse_unk": false, "byte_fallback": false,
                           "vocab": {"a": 0, "b": 1, "ab": 2}, "merges": ["a b"]})",
                       VocabularyKind::Bpe, 2, "ab", std::nullopt},
        VocabularyCase{"word_piece",
                       R"({"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                           "max_input_chars_per_word": 100, "vocab": {"[UNK]": 0, "play": 1, "##ing": 2}})",
                       VocabularyKind::WordPiece, 2, "##ing", "[UNK]"},
        VocabularyCase{"word_level", R"({"type": "WordLevel", "unk_token": "<unk>", "vocab": {"<unk>": 0, "hi": 7}})",
                       VocabularyKind::WordLevel, 7, "hi", "<unk>"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Vocabulary, KeepsWhatAnEncoderNeeds) {
  auto unigram = Tokenizer::from_json_text(
      with_model(R"({"type": "Unigram", "unk_id": null, "byte_fallback": true, "vocab": [["a", -0.5], ["b", -2.0]]})"));
  ASSERT_TRUE(unigram) << unigram.error();
  EXPECT_TRUE(unigram->vocabulary().byte_fallback());
  // score takes an id: id 1 is "b" with -2.0, and id 2 is past the two entries, so it has no
  // score.
  EXPECT_EQ(unigram->vocabulary().score(1), -2.0);
  EXPECT_EQ(unigram->vocabulary().score(2), std::nullopt);

  // Both spellings of a merge; the rank is the position in the list.
  auto bpe = Tokenizer::from_json_text(with_model(
      R"({"type": "BPE", "end_of_word_suffix": "</w>", "vocab": {"a": 0, "b": 1, "c": 2, "ab": 3, "abc": 4},
          "merges": ["a b", ["ab", "c"]]})"));
  ASSERT_TRUE(bpe) << bpe.error();
  // The string form "a b" and the pair form ["ab", "c"] read alike, and "b c", which is not
  // listed, has no rank.
  EXPECT_EQ(bpe->vocabulary().merge_rank("a", "b"), 0U);
  EXPECT_EQ(bpe->vocabulary().merge_rank("ab", "c"), 1U);
  EXPECT_EQ(bpe->vocabulary().merge_rank("b", "c"), std::nullopt);
  EXPECT_EQ(bpe->vocabulary().end_of_word_suffix(), "</w>");

  auto word_piece = Tokenizer::from_json_text(with_model(R"({"type": "WordPiece", "vocab": {"a": 0}})"));
  ASSERT_TRUE(word_piece) << word_piece.error();
  // A WordPiece model without the field still reports "##".
  EXPECT_EQ(word_piece->vocabulary().continuing_subword_prefix(), "##");
}

// Ids follow list positions: 0 "<unk>", 1 "▁Hello", 2 ",", 3 "▁world", 4 "<pad>", 5 "!".
const std::string kUnigramModel =
    R"({"type": "Unigram", "unk_id": 0, "vocab": [["<unk>", 0], ["▁Hello", -1], [",", -2], ["▁world", -3],
        ["<pad>", 0], ["!", -4]]})";
// Marks ids 0 and 4 special and adds "[laugh]" at 9, past the six model entries and not special;
// the leading comma lets it follow the model.
const std::string kAddedTokens =
    R"(, "added_tokens": [
        {"id": 0, "content": "<unk>", "single_word": false, "lstrip": false, "rstrip": false,
         "normalized": false, "special": true},
        {"id": 4, "content": "<pad>", "special": true},
        {"id": 9, "content": "[laugh]", "special": false, "normalized": true}])";
// Metaspace with "always" turns "▁" into blanks and drops the first one; the "split" field is
// accepted alongside.
const std::string kMetaspace = R"(, "decoder": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always",
                                   "split": true})";

struct DecodeCase {
  const char* name;
  std::string rest;
  std::vector<std::uint32_t> ids;
  bool skip_special;
  std::string expected;
};

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, DecodesIds) {
  const DecodeCase& c = GetParam();
  auto tokenizer = Tokenizer::from_json_text(with_model(kUnigramModel, c.rest));
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  auto text = tokenizer->decode(c.ids, c.skip_special);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, c.expected);
}

// Traced: in special_skipped the ids 4 and 0 drop out, leaving "▁Hello" and "▁world", which decode
// to "Hello world"; in first_token_drops_its_prefix_after_skipping the skipped 4 leaves "▁world"
// first, so its blank is dropped too; unknown ids such as 1024 and 77 are left out; without a
// decoder, or with a null one, the token texts are joined by single blanks and keep their "▁".
INSTANTIATE_TEST_SUITE_P(
    Ids, DecodeTable,
    testing::Values(
        DecodeCase{"metaspace", kMetaspace, {1, 2, 3, 5}, true, "Hello, world!"},
        DecodeCase{"special_skipped", kAddedTokens + kMetaspace, {4, 1, 0, 3, 4}, true, "Hello world"},
        DecodeCase{"special_kept", kAddedTokens + kMetaspace, {1, 0, 3}, false, "Hello<unk> world"},
        DecodeCase{"added_token_beyond_vocabulary", kAddedTokens + kMetaspace, {1, 9, 3}, true, "Hello[laugh] world"},
        DecodeCase{"unknown_ids_left_out", kMetaspace, {1, 1024, 77, 3}, true, "Hello world"},
        DecodeCase{"first_token_drops_its_prefix_after_skipping", kAddedTokens + kMetaspace, {4, 3}, true, "world"},
        DecodeCase{"no_decoder_joins_with_blanks", "", {1, 2, 3}, true, "▁Hello , ▁world"},
        DecodeCase{"null_decoder", R"(, "decoder": null)", {1, 3}, true, "▁Hello ▁world"},
        DecodeCase{"no_ids", kMetaspace, {}, true, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AddedTokens, SpecialMarkFollowsTheTextWhateverTheId) {
  // The model's own "<pad>" (id 4) is skipped because an added special token has that text.
  auto tokenizer = Tokenizer::from_json_text(
      with_model(kUnigramModel, R"(, "added_tokens": [{"id": 1024, "content": "<pad>", "special": true}])"));
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  // Id 1024 lies past the six model entries and takes its text only from the added token, yet both
  // it and the model's id 4 are skipped and both read "<pad>" when kept.
  EXPECT_EQ(tokenizer->token_texts(std::vector<std::uint32_t>{4, 1, 1024}, true), std::vector<std::string>{"▁Hello"});
  EXPECT_EQ(tokenizer->token_texts(std::vector<std::uint32_t>{4, 1024}, false),
            (std::vector<std::string>{"<pad>", "<pad>"}));
  ASSERT_EQ(tokenizer->added_tokens().tokens().size(), 1U);
  // "normalized" is absent from this added token yet reads true, so true is what a missing field
  // gives.
  EXPECT_TRUE(tokenizer->added_tokens().tokens()[0].normalized);
}

// A text that must fail to load, with the start of its message expected.
struct LoadFailureCase {
  const char* name;
  std::string text;
  std::string message;
};

class LoadFailureTable : public testing::TestWithParam<LoadFailureCase> {};

TEST_P(LoadFailureTable, FailsWithItsCause) {
  const LoadFailureCase& c = GetParam();
  auto tokenizer = Tokenizer::from_json_text(c.text);
  ASSERT_FALSE(tokenizer);
  // Only the start is compared, so messages that go on with the parser's own detail, as "not valid
  // JSON: " does, still match.
  EXPECT_EQ(tokenizer.error().substr(0, c.message.size()), c.message) << tokenizer.error();
  // The message has to be valid UTF-8 even when the file is not, as in ill_formed_utf8_token,
  // whose token holds a lone 0xC3 byte.
  EXPECT_TRUE(common::utf8::is_valid_utf8(tokenizer.error())) << tokenizer.error();
}

// 4294967296 is 2 to the 32nd, one past the largest 32-bit id, and the message quotes it; the lone
// 0xC3 lead byte in a token makes the whole text invalid JSON; the normalizer case shows that the
// depth check covers that section too.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadFailureTable,
    testing::Values(
        LoadFailureCase{"unsupported_model", with_model(R"({"type": "Lattice", "vocab": []})"),
                        "unsupported model type \"Lattice\""},
        LoadFailureCase{"unsupported_decoder",
                        with_model(kUnigramModel, R"(, "decoder": {"type": "BPEDecoder", "suffix": "</w>"})"),
                        "unsupported decoder type \"BPEDecoder\""},
        LoadFailureCase{"no_model", R"({"decoder": null})", "the tokenizer file has no \"model\""},
        LoadFailureCase{"not_json", "{\"model\": ", "not valid JSON: "},
        // Token texts are well-formed UTF-8 or the file is refused.
        LoadFailureCase{"ill_formed_utf8_token",
                        with_model(R"({"type": "WordLevel", "vocab": {"a)"
                                   "\xC3"
                                   R"(": 0}})"),
                        "not valid JSON: "},
        LoadFailureCase{"not_an_object", "[1, 2]", "a tokenizer file must hold a JSON object"},
        LoadFailureCase{"model_without_type", with_model(R"({"vocab": {"a": 0}})"), "model has no \"type\" string"},
        LoadFailureCase{"negative_id", with_model(R"({"type": "WordLevel", "vocab": {"a": -1}})"),
                        "model WordLevel id of \"a\" must be a non-negative whole number"},
        LoadFailureCase{"id_beyond_32_bits", with_model(R"({"type": "WordLevel", "vocab": {"a": 4294967296}})"),
                        "model WordLevel id of \"a\" is out of range: 4294967296"},
        LoadFailureCase{"unigram_entry_shape", with_model(R"({"type": "Unigram", "vocab": [["a"]]})"),
                        "model Unigram entry 0 must be [piece, score]"},
        LoadFailureCase{"unigram_unk_beyond", with_model(R"({"type": "Unigram", "unk_id": 3, "vocab": [["a", 0]]})"),
                        "model Unigram field \"unk_id\" is beyond the vocabulary"},
        LoadFailureCase{"bpe_merge_shape", with_model(R"({"type": "BPE", "vocab": {"a": 0}, "merges": ["a"]})"),
                        "model BPE merge 0 must be two tokens separated by one blank"},
        LoadFailureCase{"added_token_without_content",
                        with_model(kUnigramModel, R"(, "added_tokens": [{"id": 3, "special": true}])"),
                        "added token 0 field \"content\" must be a string"},
        LoadFailureCase{"added_tokens_not_a_list", with_model(kUnigramModel, R"(, "added_tokens": {})"),
                        "\"added_tokens\" must be a list"},
        // Nesting that would exhaust the stack of any recursive reader or copy.
        LoadFailureCase{
            "decoder_nested_too_deep",
            with_model(kUnigramModel, ", \"decoder\": " + nested_sequence("decoders", 20'000, R"({"type": "Fuse"})")),
            "the tokenizer file is nested deeper than 64 levels"},
        LoadFailureCase{"added_tokens_nested_too_deep",
                        with_model(kUnigramModel, ", \"added_tokens\": " + nested_lists(100'000)),
                        "the tokenizer file is nested deeper than 64 levels"},
        LoadFailureCase{"unread_section_nested_too_deep",
                        with_model(kUnigramModel, ", \"normalizer\": " + nested_sequence("normalizers", 30'000, "")),
                        "the tokenizer file is nested deeper than 64 levels"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Twenty nested Sequence levels stay under the 64-level limit and load; Fuse only joins, so "▁"
// stays in the text.
TEST(TokenizerFile, DecoderChainsOfUsualDepthLoad) {
  auto tokenizer = Tokenizer::from_json_text(
      with_model(kUnigramModel, ", \"decoder\": " + nested_sequence("decoders", 20, R"({"type": "Fuse"})")));
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  auto text = tokenizer->decode(std::vector<std::uint32_t>{1, 3}, true);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "▁Hello▁world");
}

// The message joins the path with the operating system's reason for the failed open.
TEST(TokenizerFile, MissingFileNamesThePath) {
  auto tokenizer = Tokenizer::from_file("/nonexistent/tokenizer.json");
  ASSERT_FALSE(tokenizer);
  EXPECT_EQ(tokenizer.error(), "cannot open /nonexistent/tokenizer.json: No such file or directory");
}

}  // namespace
}  // namespace talvex::tokenizer
