#pragma once
// OnnxDecoder: one decoder-only ONNX model on ONNX Runtime (CPU) with its
// key/value cache. `feed` runs the tokens after the cached ones in one call
// (mask of ones over cache + tokens, positions continuing from the cache length,
// seqlens_k = total - 1 and total_sequence_length where the model takes them)
// and keeps only the last position's logits, which a model whose output path
// allows computes alone (last_position_logits.hpp). `truncate(n)` keeps the first n
// positions, so a prompt sharing a prefix with the cached one is fed from there on.
//
// Two cache layouts: by default the presents become the cache, handed over
// without a copy, one position longer each token. With config.kv_buffer.shared
// (genai_config.json's past_present_share_buffer) each layer's key and value are
// one buffer of `capacity()` positions (max_length, at most context_length),
// bound once as both past and present, so a run
// writes its new rows in place and copies nothing; truncating is free. A buffer
// of more than 4 GiB in all is refused at load.
//
// Promises: no exception leaves it (ONNX Runtime failures come back as messages
// naming the step); after a failed run the cache is empty again. One thread at a
// time.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "llm/engine/onnx_engine_config.hpp"

namespace llm_engine::onnx {

class OnnxDecoder {
 public:
  // Loads the model and checks it (onnx_model_io.hpp).
  static common::Result<std::unique_ptr<OnnxDecoder>> load(const EngineConfig& config, std::uint32_t tokenizer_ids);

  OnnxDecoder(const OnnxDecoder&) = delete;
  OnnxDecoder& operator=(const OnnxDecoder&) = delete;
  ~OnnxDecoder();

  // Feeds at least one token; `logits` gets the last position's scores (vocabulary size).
  common::Status feed(std::span<const std::int64_t> tokens, std::vector<float>& logits);
  int cached() const;
  // The positions the cache can hold: the context length, or less where the
  // shared buffer or the machine's memory (cache_budget.hpp) is shorter.
  int capacity() const;
  void truncate(int keep);
  void clear();
  std::int64_t vocab_size() const;

  struct Impl;

 private:
  explicit OnnxDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace llm_engine::onnx
