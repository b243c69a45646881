// The cut of a prompt longer than the context: on the real-size Qwen3 tokenizer
// (skipped, saying why, when it cannot be fetched), whose "\n\n" is one token, so "user\n"
// merges with a message that begins with a line feed; and on the tiny models of
// both cache layouts with a tokenizer that merges "\n\n" the same way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "llm/engine/chat_prompt.hpp"
#include "tests/llm/engine/tiny_model.hpp"
#include "tests/text/tokenizer/qwen3_tokenizer_suite.hpp"
#include "text/tokenizer/encoder.hpp"

namespace llm_engine::onnx::testing {
namespace {

using talvex::tokenizer::Encoder;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The system prompt set into config_ in SetUp; the tests check that every rendered prompt begins
// with it inside the ChatML system block.
const std::string kSystem = "You are a test.";
const std::string kQuestion = "Question: what did they decide?";

// A chat prompt of the page's shape around a transcript of `words` words.
std::string transcript_prompt(int words, const std::string& lead = "") {
  // The lead goes in front of "Meeting Transcript:", so a lead of "\n" makes the message begin
  // with a line feed, which meets the "\n" of "user\n" at the template boundary.
  std::string prompt = lead + "Meeting Transcript:\n      ";
  // Every seventh word (i = 0, 7, 14, ...) is "User: we talked. " and the rest are "the plan ", so
  // 200 words hold 29 "User:" pieces and the transcript runs far past the small budgets.
  for (int i = 0; i < words; ++i) prompt += i % 7 == 0 ? "User: we talked. " : "the plan ";
  // The question comes last so that a cut prompt can be checked for keeping the message's end; its
  // indentation spaces are part of what EndsWith compares.
  return prompt + "\n      ---\n      " + kQuestion + "\n    ";
}

// Concatenates each id's bytes in order instead of decoding, so a merged token such as one "\n\n"
// spells the same as two separate line feeds, and the assertions compare text regardless of how
// the boundary merged.
std::string spelled(const Encoder& encoder, const std::vector<std::int32_t>& ids) {
  std::string text;
  for (auto id : ids) text += encoder.token_bytes(static_cast<std::uint32_t>(id));
  return text;
}

class QwenPromptCut : public talvex::tokenizer::Qwen3TokenizerSuite {
 protected:
  // The base SetUp runs first; it supplies the encoder_ every test dereferences before the system
  // prompt is set.
  void SetUp() override {
    Qwen3TokenizerSuite::SetUp();
    config_.system_prompt = kSystem;
  }

  EngineConfig config_;
};

// One row of the cut table: the message to fit and the prompt budget in tokens, with the context
// passed as the budget plus 24.
struct CutCase {
  const char* name;
  std::string message;
  std::size_t budget;
};

class QwenPromptCutTable : public QwenPromptCut, public ::testing::WithParamInterface<CutCase> {};

TEST_P(QwenPromptCutTable, KeepsTheStartAndTheQuestionWithinTheBudget) {
  const CutCase& c = GetParam();
  // Budget c.budget and context c.budget + 24, e.g. 40 and 64 for the small-budget rows.
  auto prompt = build_chat_prompt(*encoder_, config_, c.message, c.budget, c.budget + 24);
  ASSERT_TRUE(prompt) << prompt.error();
  EXPECT_TRUE(prompt->cut);
  // A cut prompt must never exceed the budget in tokens, whatever the merges at the boundary.
  EXPECT_LE(prompt->ids.size(), c.budget);
  const std::string text = spelled(*encoder_, prompt->ids);
  EXPECT_THAT(text, StartsWith("<|im_start|>system\n" + kSystem + "<|im_end|>\n<|im_start|>user\n"));
  // The message's opening up to its first ':' must follow "user\n" directly; with a lead of "\n"
  // this is "user\n\nMeeting Transcript:", so the merged line feeds must survive the cut.
  EXPECT_THAT(text, HasSubstr("user\n" + c.message.substr(0, c.message.find(':') + 1)));
  // The cut marker must appear between the kept start and the kept end.
  EXPECT_THAT(text, HasSubstr(" \xE2\x80\xA6 "));
  // The tail keeps the whole question and the template's closing, so the model is asked for its
  // answer after the cut.
  EXPECT_THAT(text, EndsWith(kQuestion + "\n    <|im_end|>\n<|im_start|>assistant\n"));
}

// Rows cover one and three leading line feeds and plain messages, each against small and large
// budgets, named by their name field.
INSTANTIATE_TEST_SUITE_P(Budgets, QwenPromptCutTable,
                         ::testing::Values(CutCase{"leading_line_feed_large_budget", transcript_prompt(2000, "\n"),
                                                   1000},
                                           CutCase{"leading_line_feed_small_budget", transcript_prompt(200, "\n"), 40},
                                           CutCase{"leading_line_feeds", transcript_prompt(200, "\n\n\n"), 64},
                                           CutCase{"plain_small_budget", transcript_prompt(200), 40},
                                           CutCase{"plain_large_budget", transcript_prompt(3000), 2000}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A message that fits must be encoded exactly as the whole ChatML text in one pass, so merges
// across "user\n" and the message's leading "\n" match a plain encode.
TEST_F(QwenPromptCut, APromptThatFitsIsTheTemplateEncodedWhole) {
  const std::string message = "\nWhat is the capital of France?";
  auto prompt = build_chat_prompt(*encoder_, config_, message, 1000, 1000);
  ASSERT_TRUE(prompt) << prompt.error();
  EXPECT_FALSE(prompt->cut);
  auto whole = encoder_->encode("<|im_start|>system\n" + kSystem + "<|im_end|>\n<|im_start|>user\n" + message +
                                "<|im_end|>\n<|im_start|>assistant\n");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(prompt->ids, std::vector<std::int32_t>(whole->begin(), whole->end()));
}

TEST_F(QwenPromptCut, ARoomTooSmallForBothEndsKeepsTheMessagesLastTokens) {
  // An empty message measures the template's own size in tokens.
  auto fixed = build_chat_prompt(*encoder_, config_, "", 1000, 1000);
  ASSERT_TRUE(fixed) << fixed.error();
  // Room for 3 tokens of the message: the marker and a token of each end do not fit.
  const std::size_t limit = fixed->ids.size() + 3;
  // Budget and context both equal the template size plus 3, so only 3 message tokens fit.
  auto prompt = build_chat_prompt(*encoder_, config_, transcript_prompt(50), limit, limit);
  ASSERT_TRUE(prompt) << prompt.error();
  EXPECT_TRUE(prompt->cut);
  // The result fills the limit exactly: template plus 3 message tokens.
  EXPECT_EQ(prompt->ids.size(), fixed->ids.size() + 3);
  // Only the message's last tokens survive: the "?" of the question, its trailing indentation and
  // the template's closing.
  EXPECT_THAT(spelled(*encoder_, prompt->ids), EndsWith("?\n    <|im_end|>\n<|im_start|>assistant\n"));
}

TEST_F(QwenPromptCut, ATemplateThatLeavesTheMessageNoRoomFailsSayingSo) {
  auto fixed = build_chat_prompt(*encoder_, config_, "", 1000, 1000);
  ASSERT_TRUE(fixed) << fixed.error();
  const std::size_t size = fixed->ids.size();
  // A budget one below the template and a context one above it: the context leaves 1 token, half
  // of which rounds down to 0, so nothing is left for the message.
  auto prompt = build_chat_prompt(*encoder_, config_, transcript_prompt(50), size - 1, size + 1);
  ASSERT_FALSE(prompt);
  // The error names the template's size and the context, e.g. "takes 20 tokens ... context of 21"
  // when the template is 20 tokens.
  EXPECT_EQ(prompt.error(), "Failed to fit the prompt: the chat template alone takes " + std::to_string(size) +
                                " tokens, leaving no room for the message in a context of " + std::to_string(size + 1));
}

TEST_F(QwenPromptCut, ATemplateLongerThanTheBudgetTakesHalfOfWhatTheContextLeaves) {
  auto fixed = build_chat_prompt(*encoder_, config_, "", 1000, 1000);
  ASSERT_TRUE(fixed) << fixed.error();
  const std::size_t size = fixed->ids.size();
  // A budget below the template with a context 30 above it: the context leaves 30 tokens and the
  // message gets half, 15.
  auto prompt = build_chat_prompt(*encoder_, config_, transcript_prompt(50), size - 1, size + 30);
  ASSERT_TRUE(prompt) << prompt.error();
  // 30 / 2 = 15 message tokens on top of the template.
  EXPECT_EQ(prompt->ids.size(), size + 15);
  // Even with 15 tokens the message's start is kept right after the user header.
  EXPECT_THAT(spelled(*encoder_, prompt->ids), HasSubstr("user\nMeeting Transcript:"));
}

// The tiny tokenizer with "\n\n" as one token of its own, as Qwen's.
std::string tokenizer_merging_line_feeds() {
  // Starts from the tiny model's own tokenizer.json so only the line-feed merge differs.
  std::ifstream in(kTinyFolder / "tokenizer.json");
  auto tokenizer = nlohmann::json::parse(in);
  auto& model = tokenizer["model"];
  model["vocab"]["\u010a\u010a"] = model["vocab"].size();
  // Inserted at the front of the merge list so it ranks highest: two adjacent line feeds merge
  // before any other rule applies.
  model["merges"].insert(model["merges"].begin(), nlohmann::json::array({"\u010a", "\u010a"}));
  // Serialised to text for TinyModelFolder::write.
  return tokenizer.dump();
}

struct LayoutCase {
  const char* layout;
  // True for the layout whose genai_config.json declares a buffer shared between past and present.
  bool shared_buffer;  // a genai_config.json whose buffer is the context
};

class LayoutPromptCut : public ::testing::TestWithParam<LayoutCase> {};

// Context 64, 24 new tokens (a budget of 40), a template of 43 tokens: every prompt
// is answered within the context.
TEST_P(LayoutPromptCut, EveryPromptIsAnsweredWithinTheContext) {
  const LayoutCase& c = GetParam();
  // The layout's config with the ChatML template and the system prompt, so the 43-token template
  // applies to every prompt.
  TinyModelFolder folder(layout_config(c.layout, {{"model_file", "model.onnx"},
                                                  {"tokenizer_file", "tokenizer.json"},
                                                  {"chat_template", "chatml"},
                                                  {"system_prompt", kSystem}}));
  folder.copy_in(kLayouts / c.layout / "model.onnx", "model.onnx");
  // The weights file is copied beside model.onnx so the model loads from the fresh folder.
  folder.copy_in(kLayouts / c.layout / "model.onnx.data", "model.onnx.data");
  if (c.shared_buffer)
    folder.write("genai_config.json", R"({"search": {"past_present_share_buffer": true, "max_length": 64}})");
  // Replaces the copied tokenizer with the one that merges "\n\n", as Qwen's does.
  folder.write("tokenizer.json", tokenizer_merging_line_feeds());
  auto llm = folder.load();
  ASSERT_TRUE(llm);
  // Two transcripts with one and two leading line feeds, a plain one, and a short message that
  // begins with a line feed.
  const std::vector<std::string> prompts = {transcript_prompt(40, "\n"), transcript_prompt(40), "\nHello world",
                                            transcript_prompt(40, "\n\n")};
  for (const std::string& prompt : prompts) {
    SCOPED_TRACE(prompt);
    try {
      // An exception becomes a failure for this prompt, and the loop continues so the remaining
      // prompts still run.
      answer(*llm, prompt);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // The template of 43 tokens is over the budget of 40, so the message gets half of what the
    // context leaves: (64 − 43) / 2 = 10, and 43 + 10 = 53.
    EXPECT_LE(llm->getContext()->prompt_len, 53);
    // At least one token was generated, so the cut left room for an answer.
    EXPECT_GT(llm->getContext()->gen_seq_len, 0);
    // Prompt and answer together stay within the context of 64.
    EXPECT_LE(llm->getContext()->all_seq_len, 64);
  }
}

// The concat layout runs without a shared buffer, the gqa layout with one; each run is named by
// its layout.
INSTANTIATE_TEST_SUITE_P(Layouts, LayoutPromptCut,
                         ::testing::Values(LayoutCase{"concat", false}, LayoutCase{"gqa", true}),
                         [](const auto& param_info) { return std::string(param_info.param.layout); });

}  // namespace
}  // namespace llm_engine::onnx::testing
