#pragma once
// OnnxDecoder: one decoder-only ONNX model on ONNX Runtime (CPU) with its
// key/value cache. `feed` runs the tokens after the cached ones in one call
// (mask of ones over cache + tokens, positions continuing from the cache length)
// and keeps only the last position's logits; the presents become the cache,
// handed over without a copy. `truncate(n)` keeps the first n positions, so a
// prompt sharing a prefix with the cached one is fed from there on.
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
  void truncate(int keep);
  void clear();
  std::int64_t vocab_size() const;

  struct Impl;

 private:
  explicit OnnxDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace llm_engine::onnx
