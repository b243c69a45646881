// The tiny test model itself: it must answer from its table only while the cache,
// the positions and the mask are right, so that the engine tests can catch a
// fault in any of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/onnx_session.hpp"
#include "tests/llm/engine/tiny_model.hpp"

namespace llm_engine::onnx::testing {
namespace {

// Token ids the test compares against: a right feed should yield kHello and a wrong one kErr.
// kNewline is fed as the last token of each prompt.
constexpr std::int64_t kHello = 259, kErr = 270, kNewline = 10;

// The inputs of one model call. mask_length sets how many ones fill attention_mask, independently
// of how many tokens or cached rows there are.
struct Feed {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> positions;
  std::int64_t mask_length;
  std::vector<std::int64_t> past_positions;  // channel 0 of every past row (before the layer offset)
};

// The argmax of the last position's logits.
std::int64_t next_token(const Feed& feed) {
  // The model is loaded afresh for every call, so no state carries from one case to the next.
  auto session = common::OnnxSession::load((kTinyFolder / "model.onnx").string(), {});
  EXPECT_TRUE(session) << session.error();
  if (!session) return -1;
  const auto past = static_cast<std::int64_t>(feed.past_positions.size());
  const auto count = static_cast<std::int64_t>(feed.ids.size());
  const std::vector<std::int64_t> mask(static_cast<std::size_t>(feed.mask_length), 1);
  std::vector<std::vector<float>> caches;
  std::vector<common::InputTensor> inputs = {common::InputTensor::int64("input_ids", feed.ids, {1, count}),
                                             common::InputTensor::int64("attention_mask", mask, {1, feed.mask_length}),
                                             common::InputTensor::int64("position_ids", feed.positions, {1, count})};
  std::vector<std::string> names;
  // Four cache inputs, in the order layer 0 key, layer 0 value, layer 1 key, layer 1 value. The
  // loop index i below follows that order from 0 to 3.
  for (int layer = 0; layer < 2; ++layer)
    for (int kind = 0; kind < 2; ++kind)
      names.push_back("past_key_values." + std::to_string(layer) + (kind == 0 ? ".key" : ".value"));
  caches.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each cache has shape {1, 2, past, 8}, meaning 2 heads, past rows and 8 channels, all zero
    // except channel 0.
    std::vector<float> cache(static_cast<std::size_t>(2 * past * 8), 0.0f);
    // Channel 0 of every row, in both heads, holds the row's position plus 100*i. For example,
    // layer 1's value cache (i=3) at position 1 holds 301.
    for (std::int64_t head = 0; head < 2; ++head)
      for (std::int64_t row = 0; row < past; ++row)
        cache[static_cast<std::size_t>((head * past + row) * 8)] =
            static_cast<float>(feed.past_positions[static_cast<std::size_t>(row)]) + 100.0f * static_cast<float>(i);
    caches.push_back(std::move(cache));
    inputs.push_back(common::InputTensor::float32(names[i], caches.back(), {1, 2, past, 8}));
  }
  const std::vector<std::string> wanted = {"logits"};
  auto outputs = session->run(inputs, wanted);
  EXPECT_TRUE(outputs) << outputs.error();
  if (!outputs) return -1;
  // One row of 300 logits per input token, so count 3 means 900 floats.
  auto logits = outputs->float32("logits", static_cast<std::size_t>(count) * 300);
  EXPECT_TRUE(logits) << logits.error();
  if (!logits) return -1;
  // The last 300 values are the final token's row, and the index of the largest one is the token
  // id. With count 3 these are offsets 600 to 899.
  const auto last = logits->end() - 300;
  return std::max_element(last, logits->end()) - last;
}

TEST(TinyModel, AnswersFromItsTableOnlyWithARightCachePositionsAndMask) {
  EXPECT_EQ(next_token({{5, 6, kNewline}, {0, 1, 2}, 3, {}}), kHello) << "prefill";
  EXPECT_EQ(next_token({{kNewline}, {2}, 3, {0, 1}}), kHello) << "decode after two cached tokens";
  EXPECT_EQ(next_token({{5, 6, kNewline}, {1, 2, 3}, 3, {}}), kErr) << "positions not starting at 0";
  EXPECT_EQ(next_token({{kNewline}, {0}, 3, {0, 1}}), kErr) << "positions not continued after the cache";
  EXPECT_EQ(next_token({{kNewline}, {2}, 3, {0, 0}}), kErr) << "a cache row written twice";
  // One cached row plus one new token needs a mask of length 2, so the same feed with a mask of 1
  // below must give kErr.
  EXPECT_EQ(next_token({{kNewline}, {1}, 2, {0}}), kHello);
  EXPECT_EQ(next_token({{kNewline}, {1}, 1, {0}}), kErr) << "mask shorter than cache and tokens";
}

}  // namespace
}  // namespace llm_engine::onnx::testing
