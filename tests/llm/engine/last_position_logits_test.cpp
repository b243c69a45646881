// The rewrite that leaves prefill one output projection per chunk: it takes every
// output path of the exports the engine runs, leaves a path it cannot prove alone,
// survives bytes that are no model, and the cut graph scores the last position as
// the whole one does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/onnx_session.hpp"
#include "llm/engine/last_position_logits.hpp"
#include "tests/llm/engine/tiny_model.hpp"
#include "tests/support/temp_folder.hpp"

namespace llm_engine::onnx::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kModels = fs::path(VELMORA_FIXTURE_DIR) / "tiny_llm_layouts";

// A file that cannot be opened gives an empty string, which the rewrite test catches with its
// ASSERT.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One layout: a name used as the test id, the model file, and whether a rewrite is expected.
struct RewriteCase {
  const char* name;
  fs::path model;
  bool rewritten;
};

class LastPositionRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(LastPositionRewrite, TakesTheOutputPathsItCanProve) {
  const RewriteCase& c = GetParam();
  const std::string model = file_bytes(c.model);
  ASSERT_FALSE(model.empty()) << c.model;
  // An empty optional means the model was left as it is.
  EXPECT_EQ(last_position_logits(model).has_value(), c.rewritten);
}

// All five fixture layouts can be rewritten; the table model cannot. The name lambda turns each
// case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Models, LastPositionRewrite,
    ::testing::Values(RewriteCase{"concat_fp32", kModels / "concat/model.onnx", true},
                      RewriteCase{"gqa_fp32", kModels / "gqa/model.onnx", true},
                      RewriteCase{"gqa_lengths_fp32", kModels / "gqa_lengths/model.onnx", true},
                      RewriteCase{"gqa_q4", kModels / "gqa_q4/model.onnx", true},
                      RewriteCase{"concat_int8", kModels / "concat_int8/model.onnx", true},
                      // Its logits add a one-hot of every position's table entry.
                      RewriteCase{"table_model", kTinyFolder / "model.onnx", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The whole model must rewrite first, so every refusal below comes from the damage alone.
TEST(LastPositionRewrite, BytesThatAreNoModelAreLeftAlone) {
  const std::string model = file_bytes(kModels / "concat/model.onnx");
  ASSERT_TRUE(last_position_logits(model));
  // The step grows by 1 + cut/8, giving cuts at 0 to 8, then 10, 12, and so on: dense near the
  // start, sparser later. No proper prefix may be accepted.
  for (std::size_t cut = 0; cut < model.size(); cut += 1 + cut / 8)
    EXPECT_FALSE(last_position_logits(std::string_view(model).substr(0, cut))) << "cut at " << cut;
  std::string flipped = model;
  // Inverts every 97th byte, starting with the first.
  for (std::size_t at = 0; at < flipped.size(); at += 97) flipped[at] = static_cast<char>(~flipped[at]);
  (void)last_position_logits(flipped);  // anything but a crash
  EXPECT_FALSE(last_position_logits(std::string(64, '\xff')));
}

// Logits for five tokens from an empty cache.
common::Result<std::vector<float>> logits_of(const fs::path& model, bool positions_input,
                                             std::vector<std::int64_t>& shape) {
  // Runs five tokens at positions 0 to 4 with a mask of ones, and past keys and values of length 0
  // for two layers. It returns the logits and writes their shape into `shape`. Failures are
  // returned rather than asserted, so the caller reports them.
  auto session = common::OnnxSession::load(model.string(), {});
  if (!session) return session.failure();
  const std::vector<std::int64_t> ids = {5, 6, 7, 8, 9}, positions = {0, 1, 2, 3, 4}, mask(5, 1);
  const std::vector<float> empty;
  std::vector<common::InputTensor> inputs = {common::InputTensor::int64("input_ids", ids, {1, 5}),
                                             common::InputTensor::int64("attention_mask", mask, {1, 5})};
  // Only the concat layouts take position_ids.
  if (positions_input) inputs.push_back(common::InputTensor::int64("position_ids", positions, {1, 5}));
  for (int layer = 0; layer < 2; ++layer)
    for (const char* kind : {".key", ".value"})
      inputs.push_back(common::InputTensor::float32("past_key_values." + std::to_string(layer) + kind, empty,
                                                    {1, 2, 0, 16}));
  const std::vector<std::string> wanted = {"logits"};
  auto outputs = session->run(inputs, wanted);
  if (!outputs) return outputs.failure();
  auto info = outputs->info("logits");
  if (!info) return info.failure();
  shape = info->shape;
  return outputs->float32("logits");
}

TEST(LastPositionRewrite, TheCutGraphScoresTheLastPositionAsTheWholeOne) {
  for (const char* layout : {"concat", "gqa", "concat_int8", "gqa_q4"}) {
    SCOPED_TRACE(layout);
    const fs::path source = kModels / layout;
    const bool positions_input = std::string(layout).starts_with("concat");
    test_support::TempFolder folder("last-position");
    const auto rewritten = last_position_logits(file_bytes(source / "model.onnx"));
    ASSERT_TRUE(rewritten);
    // The rewritten graph is written next to a copy of model.onnx.data, so it loads with the same
    // weights as the whole graph.
    std::ofstream(folder.path() / "model.onnx", std::ios::binary) << *rewritten;
    fs::copy_file(source / "model.onnx.data", folder.path() / "model.onnx.data");

    std::vector<std::int64_t> whole_shape, cut_shape;
    auto whole = logits_of(source / "model.onnx", positions_input, whole_shape);
    auto cut = logits_of(folder.path() / "model.onnx", positions_input, cut_shape);
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_TRUE(cut) << cut.error();
    // The whole graph scores all five positions over 300 entries, while the cut graph scores only
    // the last one.
    EXPECT_EQ(whole_shape, (std::vector<std::int64_t>{1, 5, 300}));
    EXPECT_EQ(cut_shape, (std::vector<std::int64_t>{1, 1, 300}));
    ASSERT_EQ(cut->size(), 300u);
    // The last position's row is the final 300 floats of the whole output.
    const auto last = whole->end() - 300;
    for (std::size_t i = 0; i < 300; ++i) ASSERT_NEAR((*cut)[i], last[static_cast<long>(i)], 1e-4f) << i;
    // Equal argmax means both graphs would pick the same next token greedily.
    EXPECT_EQ(std::max_element(cut->begin(), cut->end()) - cut->begin(),
              std::max_element(last, whole->end()) - last);
  }
}

}  // namespace
}  // namespace llm_engine::onnx::testing
