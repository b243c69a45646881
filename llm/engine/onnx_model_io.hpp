#pragma once
// What a decoder-only ONNX export offers, found from its session and checked
// against what the engine needs: input_ids (int64), attention_mask (int64; may be
// absent when the model takes seqlens_k and total_sequence_length, int32, as
// GroupQueryAttention exports can), optionally position_ids (int64) and
// use_cache_branch (bool), one past and one
// present per layer for key and value (all float32 or all float16, shape
// [batch, kv_heads, length, head_size] with fixed heads and head size, the same
// on every layer), and logits (float32 or float16, [batch, length, vocab]).
// Every failed check is a message naming the input or output and the fault.

#include "common/onnx_api.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "llm/engine/onnx_engine_config.hpp"

namespace llm_engine::onnx {

struct LayerNames {
  std::string past_key, past_value, present_key, present_value;
};

struct ModelIo {
  std::vector<LayerNames> layers;
  int kv_heads = 0;
  int head_size = 0;
  std::int64_t vocab_size = -1;  // -1 when the model leaves it open
  ONNXTensorElementDataType cache_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  ONNXTensorElementDataType logits_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  bool has_attention_mask = false;
  bool has_position_ids = false;
  bool has_use_cache_branch = false;
  bool has_seqlens_k = false;              // [batch]: the total length - 1
  bool has_total_sequence_length = false;  // a scalar, or [1]
  std::size_t total_sequence_length_rank = 0;
};

// Reads and checks the session's inputs and outputs; `expected` holds the sizes the
// configuration names, `tokenizer_ids` the tokenizer's id count (at most the vocabulary).
common::Result<ModelIo> discover_model_io(const Ort::Session& session, const IoNames& names,
                                          const KvExpectation& expected, std::uint32_t tokenizer_ids);

}  // namespace llm_engine::onnx
