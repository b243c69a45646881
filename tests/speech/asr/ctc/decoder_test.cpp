// CTC decoding without a network: best tokens, the collapse into segments,
// and the timed pieces the tokenizer's prefix decodings give.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "speech/asr/ctc/decoder.hpp"

namespace talvex::decoder {
namespace {

// Tests the CTC decoding steps on hand-made logits instead of a network. best_tokens takes the
// highest score per frame, collapse_segments turns the per-frame tokens into timed segments, and
// the decoder turns segments into text and timed pieces through a tokenizer built from inline
// JSON. kB is the blank id, and logits_of's default width of 1025 columns includes it, since the
// test without a blank column names it as id 1024.
constexpr std::uint32_t kB = kCtcBlankId;

model::Logits logits_of(const std::vector<std::uint32_t>& frame_tokens, std::size_t vocab = 1025) {
  model::Logits logits{frame_tokens.size(), vocab, std::vector<float>(frame_tokens.size() * vocab, 0.0F)};
  // Scores are row-major, with frame f's scores starting at f times vocab. The chosen token gets
  // 3.5 and every other column 0, so it is the unique maximum.
  for (std::size_t f = 0; f < frame_tokens.size(); ++f) logits.values[f * vocab + frame_tokens[f]] = 3.5F;
  return logits;
}

TEST(BestTokens, LaterIndexWinsATieAndAnEmptyRowGivesZero) {
  // In row 0, {1, 5, 5}, columns 1 and 2 tie and the later one, 2, wins; row 1, {2, -1, 0}, is
  // best at column 0. With zero columns, each frame still yields token 0.
  const model::Logits tie{2, 3, {1.0F, 5.0F, 5.0F, 2.0F, -1.0F, 0.0F}};
  EXPECT_EQ(best_tokens(tie), (std::vector<std::uint32_t>{2, 0}));
  const model::Logits empty_rows{2, 0, {}};
  EXPECT_EQ(best_tokens(empty_rows), (std::vector<std::uint32_t>{0, 0}));
}

struct CollapseCase {
  const char* name;
  std::vector<std::uint32_t> frames;
  // Each expected triple reads as first frame, token, end frame. A segment before a blank stops at
  // the blank, as in {1, 2, 2}, but the last segment runs to the frame count even past trailing
  // blanks, so {kB, 3, 3, kB, kB} gives {1, 3, 5}.
  std::vector<TokenSegment> segments;
};

class CollapseTable : public testing::TestWithParam<CollapseCase> {};

TEST_P(CollapseTable, MergesRunsAndDropsBlanks) {
  EXPECT_EQ(collapse_segments(GetParam().frames, kB), GetParam().segments);
}

INSTANTIATE_TEST_SUITE_P(Frames, CollapseTable,
                         testing::Values(
                             // A blank separates repeats; a segment ends where the next token or a blank starts.
                             CollapseCase{
                                 "blank_separates_repeats", {5, 5, kB, 5, 7}, {{0, 5, 2}, {3, 5, 4}, {4, 7, 5}}},
                             CollapseCase{"only_blanks", {kB, kB}, {}}, CollapseCase{"no_frames", {}, {}},
                             CollapseCase{"one_frame", {7}, {{0, 7, 1}}},
                             CollapseCase{"last_segment_runs_to_the_end", {kB, 3, 3, kB, kB}, {{1, 3, 5}}},
                             CollapseCase{"changes_without_blank", {3, 4, 3}, {{0, 3, 1}, {1, 4, 2}, {2, 3, 3}}},
                             CollapseCase{"blank_runs_between", {kB, 2, kB, kB, 9, 9, kB}, {{1, 2, 2}, {4, 9, 7}}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

const std::string kMetaspaceTokenizer = R"({"model": {"type": "Unigram", "unk_id": 0,
    "vocab": [["<unk>", 0], ["▁Hello", -1], [",", -1], ["▁wor", -1], ["ld", -1]]},
    "added_tokens": [{"id": 0, "content": "<unk>", "special": true}],
    "decoder": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always"}})";

const std::string kByteFallbackTokenizer = R"({"model": {"type": "Unigram", "byte_fallback": true,
    "vocab": [["<unk>", 0], ["▁Caf", -1], ["<0xC3>", 0], ["<0xA9>", 0], ["▁ok", -1]]},
    "decoder": {"type": "Sequence", "decoders": [
      {"type": "Replace", "pattern": {"String": "▁"}, "content": " "}, {"type": "ByteFallback"},
      {"type": "Fuse"}, {"type": "Strip", "content": " ", "start": 1, "stop": 0}]}})";

// Byte-level spelling of "x", of the lead byte F0 and of the rest of U+1F600 then "A".
const std::string kByteLevelTokenizer = R"({"model": {"type": "BPE", "vocab": {"x": 0, "ð": 1, "ŁĺĢA": 2}},
    "decoder": {"type": "ByteLevel"}})";

struct PieceCase {
  const char* name;
  std::string tokenizer;
  std::vector<std::uint32_t> frames;
  std::string text;
  std::vector<TimedToken> pieces;
};

class PieceTable : public testing::TestWithParam<PieceCase> {};

TEST_P(PieceTable, CutsTheTextIntoTimedPieces) {
  const PieceCase& c = GetParam();
  auto tokenizer = tokenizer::Tokenizer::from_json_text(c.tokenizer);
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  const ParakeetDecoder decoder(std::move(tokenizer).value());
  // A hop of 160 samples at 16000 Hz makes each frame 0.01 s, so frame f starts at f times 0.01 s.
  auto result = decoder.decode_with_timestamps(logits_of(c.frames), 160, 16000);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, c.text);
  ASSERT_EQ(result->tokens.size(), c.pieces.size());
  std::string joined;
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    EXPECT_EQ(result->tokens[i].text, c.pieces[i].text) << "piece " << i;
    EXPECT_FLOAT_EQ(result->tokens[i].start, c.pieces[i].start) << "piece " << i;
    EXPECT_FLOAT_EQ(result->tokens[i].end, c.pieces[i].end) << "piece " << i;
    // Each piece must be valid UTF-8 on its own, and the pieces joined must equal the full text,
    // so no byte is lost or split between pieces.
    EXPECT_TRUE(common::utf8::is_valid_utf8(result->tokens[i].text)) << "piece " << i;
    joined += result->tokens[i].text;
  }
  EXPECT_EQ(joined, result->text);
}

// In metaspace_words, Hello spans frames 0 to 2, giving 0.0 to 0.02 s, and ld runs from frame 5 to
// the frame count 6. The first word loses its leading space while later words keep theirs. The
// <unk> special token at frame 0 gives no piece, so Hello starts at 0.02 s. With byte fallback, é
// takes the frame of its last byte (0.02 s), not the 0.01 s of its first byte.
INSTANTIATE_TEST_SUITE_P(
    Segments, PieceTable,
    testing::Values(
        PieceCase{"metaspace_words",
                  kMetaspaceTokenizer,
                  {1, 1, kB, 2, 3, 4},
                  "Hello, world",
                  {{"Hello", 0.0F, 0.02F}, {",", 0.03F, 0.04F}, {" wor", 0.04F, 0.05F}, {"ld", 0.05F, 0.06F}}},
        PieceCase{"repeat_after_blank_run",
                  kMetaspaceTokenizer,
                  {1, kB, kB, 1},
                  "Hello Hello",
                  {{"Hello", 0.0F, 0.01F}, {" Hello", 0.03F, 0.04F}}},
        PieceCase{
            "special_token_gives_no_piece", kMetaspaceTokenizer, {0, kB, 1, 1}, "Hello", {{"Hello", 0.02F, 0.04F}}},
        PieceCase{"only_blanks", kMetaspaceTokenizer, {kB, kB}, "", {}},
        // The prefix ending in <0xC3> decodes to "Caf\uFFFD"; only what the full text
        // agrees with is a piece, so the character comes whole with its last byte.
        PieceCase{"byte_fallback_completes_a_character",
                  kByteFallbackTokenizer,
                  {1, 2, 3, 4},
                  "Café ok",
                  {{"Caf", 0.0F, 0.01F}, {"é", 0.02F, 0.03F}, {" ok", 0.03F, 0.04F}}},
        // The prefix "x" + F0 decodes to "x\uFFFD" (4 bytes); a cut at byte 4 of the
        // full text would fall inside U+1F600.
        PieceCase{"byte_level_never_splits_a_character",
                  kByteLevelTokenizer,
                  {0, 1, 2},
                  "x\U0001F600A",
                  {{"x", 0.0F, 0.01F}, {"\U0001F600A", 0.02F, 0.03F}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ParakeetDecoder, LogitsWithoutABlankColumnAreAModelError) {
  auto tokenizer = tokenizer::Tokenizer::from_json_text(kMetaspaceTokenizer);
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  const ParakeetDecoder decoder(std::move(tokenizer).value());
  // With 1024 columns the ids run only from 0 to 1023, so the blank column at id 1024 is missing.
  auto result = decoder.decode_with_timestamps(logits_of({1, 2}, 1024), 160, 16000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Model error: Expected logits with a blank column (id 1024), got 1024 token scores per frame");
}

TEST(ParakeetDecoder, UnreadableTokenizerIsATokenizerError) {
  // The path does not exist, and the message carries the system's reason for the failed open.
  auto decoder = ParakeetDecoder::from_pretrained("/nonexistent/tokenizer.json");
  ASSERT_FALSE(decoder);
  EXPECT_EQ(decoder.error().display(),
            "Tokenizer error: Failed to load tokenizer: cannot open /nonexistent/tokenizer.json: No such file or "
            "directory");
}

}  // namespace
}  // namespace talvex::decoder
