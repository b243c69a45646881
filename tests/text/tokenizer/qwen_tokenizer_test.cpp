// The encoder on the real-size Qwen3 tokenizer.json against published token ids.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/text/tokenizer/qwen3_tokenizer_suite.hpp"
#include "text/tokenizer/encoder.hpp"

namespace talvex::tokenizer {
namespace {

using Ids = std::vector<std::uint32_t>;

// A failed encode is recorded as a test failure with its error. It returns no ids, so the
// comparison that follows still runs and reports the difference.
class QwenTokenizer : public Qwen3TokenizerSuite {
 protected:
  Ids encode(const std::string& text) const {
    auto ids = encoder_->encode(text);
    EXPECT_TRUE(ids) << ids.error();
    return ids ? *ids : Ids{};
  }
};

// The whole chat prompt, special markers included, must encode to exactly this sequence.
TEST_F(QwenTokenizer, ChatPromptGivesThePublishedIds) {
  const std::string prompt =
      "<|im_start|>system\nYou are Qwen, created by Alibaba Cloud. You are a helpful assistant.<|im_end|>\n"
      "<|im_start|>user\nWhat is the capital of France?<|im_end|>\n<|im_start|>assistant\n";
  EXPECT_EQ(encode(prompt), (Ids{151644, 8948, 198, 2610, 525,   1207,  16948, 11,     3465, 553,    54364, 14817,
                                 13,     1446, 525, 264,  10950, 17847, 13,    151645, 198,  151644, 872,   198,
                                 3838,   374,  279, 6722, 315,   9625,  30,    151645, 198,  151644, 77091, 198}));
}

TEST_F(QwenTokenizer, SmallPiecesGiveThePublishedIds) {
  struct Case {
    const char* text;
    Ids ids;
  };
  // Each case is encoded alone. The text is streamed with a failure so the failing case is named.
  // "20" must give two ids, one per digit.
  for (const Case& c :
       {Case{"Hello!", {9707, 0}}, Case{" world", {1879}}, Case{"\n", {198}}, Case{"\n\n", {271}}, Case{" ", {220}},
        Case{"system", {8948}}, Case{"user", {872}}, Case{"assistant", {77091}}, Case{"20", {17, 15}}})
    EXPECT_EQ(encode(c.text), c.ids) << c.text;
}

TEST_F(QwenTokenizer, EmojiSplitsOverTwoTokensAndComesBackWhole) {
  // A space followed by a four-byte character must become exactly two tokens. The first is checked
  // against a vocabulary entry looked up by its string, and the bytes of both together must
  // rebuild the input.
  const Ids ids = encode(" \xF0\x9F\x91\x8B");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(*encoder_->token_id("\xC4\xA0\xC3\xB0\xC5\x81\xC4\xB3"), ids[0]) << "ĠðŁĳ";
  EXPECT_EQ(encoder_->token_bytes(ids[0]) + encoder_->token_bytes(ids[1]), " \xF0\x9F\x91\x8B");
}

// Text mixing runs of spaces, tabs, digits, apostrophes and multi-byte characters must come back
// byte for byte when its token bytes are joined. The test also checks the vocabulary size and that
// id 151657 is not flagged special.
TEST_F(QwenTokenizer, MixedTextRoundTripsThroughTokenBytes) {
  const std::string text =
      "Hello world!  I'M 2024 h\xC3\xA4ppy\n\n  ok   done \xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C"
      "\xE4\xB8\x96\xE7\x95\x8C can't\tx";
  std::string bytes;
  for (const auto id : encode(text)) bytes += encoder_->token_bytes(id);
  EXPECT_EQ(bytes, text);
  EXPECT_EQ(encoder_->id_count(), 151669u);
  EXPECT_TRUE(encoder_->is_special(151645));
  EXPECT_FALSE(encoder_->is_special(151657)) << "<tool_call> is an added token, not a special one";
}

}  // namespace
}  // namespace talvex::tokenizer
