#pragma once
// Picks the next token from one position's logits, in the usual order:
// repetition penalty (every distinct id in the recent tokens: a positive score is
// divided by the penalty, a negative one multiplied), then greedy argmax when
// sampling is off or the temperature is 0, else temperature, top-k, top-p (the
// smallest set of most likely ids whose probability reaches top_p, at least one)
// and a draw. Only ids below `id_limit` are ever picked, so padding rows of the
// model's vocabulary never come out. The draw uses std::mt19937_64 from the
// seed and maps 53 bits to [0, 1) itself, so a seed gives the same tokens on
// every platform.

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "llm/engine/onnx_engine_config.hpp"

namespace llm_engine::onnx {

class TokenSampler {
 public:
  TokenSampler(SearchConfig search, std::uint32_t id_limit);

  // `logits` is changed (penalty, temperature); `recent` are the tokens the penalty looks at.
  std::int32_t pick(std::vector<float>& logits, std::span<const std::int32_t> recent);
  // Starts the draws again from the seed.
  void reseed();

 private:
  std::int32_t draw(std::span<const float> logits, std::size_t limit);

  SearchConfig search_;
  std::uint32_t id_limit_;
  std::mt19937_64 random_;
};

}  // namespace llm_engine::onnx
