/*
 * Turns one position's logits into a token id according to the SearchConfig, using a
 * std::mt19937_64 seeded from the configuration so the draws repeat after reseed. pick limits the
 * candidates to ids below both the logits size and id_limit, applies the repetition penalty to the
 * logits in place, and then either returns the argmax or hands off to draw. draw narrows the ids
 * by top-k and top-p and samples from the remaining softmax weights.
 */
#include "llm/engine/token_sampler.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>

namespace llm_engine::onnx {

TokenSampler::TokenSampler(SearchConfig search, std::uint32_t id_limit)
    : search_(search), id_limit_(id_limit), random_(search.seed) {}

void TokenSampler::reseed() { random_.seed(search_.seed); }

std::int32_t TokenSampler::pick(std::vector<float>& logits, std::span<const std::int32_t> recent) {
  const std::size_t limit = std::min<std::size_t>(logits.size(), id_limit_);
  if (search_.repetition_penalty != 1.0) {
    const auto penalty = static_cast<float>(search_.repetition_penalty);
    std::unordered_set<std::int32_t> seen;
    for (const std::int32_t id : recent) {
      // Each distinct in-range id is penalised once, however often it recurs. With a penalty of
      // 1.2, a score of 2.4 becomes 2.0 and -1.0 becomes -1.2, so both grow less likely.
      if (id < 0 || static_cast<std::size_t>(id) >= limit || !seen.insert(id).second) continue;
      float& score = logits[static_cast<std::size_t>(id)];
      score = score > 0 ? score / penalty : score * penalty;
    }
  }
  if (!search_.do_sample || search_.temperature <= 0.0) {
    // max_element returns the first of equal scores, so ties go to the lower id.
    return static_cast<std::int32_t>(std::max_element(logits.begin(), logits.begin() + static_cast<long>(limit)) -
                                     logits.begin());
  }
  return draw(logits, limit);
}

std::int32_t TokenSampler::draw(std::span<const float> logits, std::size_t limit) {
  std::vector<std::int32_t> ids(limit);
  std::iota(ids.begin(), ids.end(), 0);
  const auto higher = [&](std::int32_t a, std::int32_t b) {
    const float la = logits[static_cast<std::size_t>(a)];
    const float lb = logits[static_cast<std::size_t>(b)];
    // Ties are broken by id, so the order of the kept ids, and with it the draw, does not depend
    // on how the sort arranges equal scores.
    return la > lb || (la == lb && a < b);
  };
  std::size_t keep = limit;
  if (search_.top_k > 0 && static_cast<std::size_t>(search_.top_k) < limit) {
    keep = static_cast<std::size_t>(search_.top_k);
    std::nth_element(ids.begin(), ids.begin() + static_cast<long>(keep) - 1, ids.end(), higher);
    ids.resize(keep);
  }
  std::sort(ids.begin(), ids.end(), higher);
  // Softmax over the kept ids, at the temperature, from the highest score down.
  const double top = logits[static_cast<std::size_t>(ids.front())] / search_.temperature;
  std::vector<double> weights(ids.size());
  double sum = 0.0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Subtracting the top scaled score makes the largest weight exp(0) = 1 and keeps exp from
    // overflowing.
    weights[i] = std::exp(logits[static_cast<std::size_t>(ids[i])] / search_.temperature - top);
    sum += weights[i];
  }
  if (search_.top_p < 1.0) {
    double reached = 0.0;
    std::size_t count = 0;
    while (count < ids.size() && (count == 0 || reached < search_.top_p * sum)) reached += weights[count++];
    ids.resize(count);
    weights.resize(count);
    sum = reached;
  }
  // The top 53 bits times 2^-53 give a double in [0, 1), which is scaled by the kept weights' sum
  // because that sum need not be 1.
  const double u = static_cast<double>(random_() >> 11) * 0x1.0p-53 * sum;
  double running = 0.0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    running += weights[i];
    if (u < running) return ids[i];
  }
  // Reached only when floating-point rounding leaves u at or above the final running total.
  return ids.back();
}

}  // namespace llm_engine::onnx
