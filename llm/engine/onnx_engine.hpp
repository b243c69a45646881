#pragma once
// The ONNX Runtime engine behind MNN::Transformer::Llm, for decoder-only models
// exported to ONNX (a past/present key-value cache per layer; for example
// Qwen2.5-0.5B-Instruct in its q4 or int8 export) with a byte-level BPE
// tokenizer.json. Chosen by config.json's "engine": "onnxruntime", which is also
// the default; the configuration layouts are in onnx_engine_config.hpp.
//
// A turn: `response` builds the turn's ids (chat_prompt.hpp), keeps the cached
// prefix it shares with the previous turn when reuse_kv is on (else starts from
// an empty cache), feeds the rest in prefill_chunk pieces, and keeps the last
// position's logits. Each `generate(1)` picks one token (token_sampler.hpp):
// a stop id ends the answer unshown; any other token's text joins the generated
// text by whole characters (answer_text.hpp), special tokens unshown; the end
// marker, max_new_tokens and the context length end it too; otherwise the token
// is fed. Every turn is answered from the system prompt and its own message, so
// no answer depends on an earlier one.
//
// Context: prompt_len = the turn's prompt tokens (reused_prompt_len of them from
// the cache), gen_seq_len = the answer's tokens, all_seq_len = both; timings (µs) load, tokenize, detokenize, prefill,
// decode, sample, the last five per turn. getCurrentHistory counts the turns
// since the last reset.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "llm/engine/llm_engine.hpp"

namespace llm_engine::onnx {

// Null (with the reason on standard error) when the configuration cannot be used.
std::unique_ptr<MNN::Transformer::Llm> create_onnx_engine(const std::string& config_path, const nlohmann::json& config);

}  // namespace llm_engine::onnx
