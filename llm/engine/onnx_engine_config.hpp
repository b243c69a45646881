#pragma once
// The configuration of the ONNX Runtime language-model engine, read from a model
// folder's config.json in one of two layouts:
//
// Our own ("engine": "onnxruntime", or no "engine" key and no "model_type"):
//   "model_file", "tokenizer_file" (default "model.onnx", "tokenizer.json"),
//   "generation_config_file" (optional, read as below), "chat_template"
//   ("chatml" or "none"), "system_prompt" (absent or null: no system turn),
//   "context_length", "max_new_tokens", "prefill_chunk", "thread_num",
//   "thread_spinning" (either absent: chosen at load from the cores free),
//   "stop_token_ids", "kv" {"num_hidden_layers", "num_key_value_heads",
//   "head_size"} (checked against the model when given), "io" {"past_key",
//   "past_value", "present_key", "present_value"} (name templates with "%d"),
//   "search" {"do_sample", "temperature", "top_k", "top_p", "repetition_penalty",
//   "repetition_penalty_window", "seed"}, "reuse_kv".
//
// The common export folder (config.json holds "model_type"): sizes from it, the
// model from onnx/ (model_q4.onnx, then model_int8.onnx, model_quantized.onnx,
// model_uint8.onnx, model.onnx), tokenizer.json beside config.json, and stop ids
// and sampling from generation_config.json when it is there.
//
// In either layout, a genai_config.json beside the model (or beside config.json), as
// ONNX Runtime's model builder writes it, gives "search": {"past_present_share_buffer",
// "max_length"} and "model": {"context_length", "vocab_size", "decoder":
// {"num_hidden_layers", "num_key_value_heads", "head_size"}}; its sizes join those
// of "kv" (the two naming different sizes is an error).
//
// Relative paths are taken from the folder of config.json. A value of the wrong
// type or out of range fails with a message naming the key; a model or tokenizer
// file that is not there fails naming the path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace llm_engine::onnx {

struct SearchConfig {
  bool do_sample = false;
  double temperature = 1.0;
  int top_k = 0;  // 0: all ids
  double top_p = 1.0;
  double repetition_penalty = 1.0;
  int repetition_penalty_window = 0;  // 0: this turn's prompt and answer; N: the last N tokens
  std::uint64_t seed = 0;
};

// Sizes the model must have, where the configuration names them.
struct KvExpectation {
  std::optional<int> layers;
  std::optional<int> kv_heads;
  std::optional<int> head_size;
  std::optional<int> vocab_size;
};

struct IoNames {
  std::string past_key = "past_key_values.%d.key";
  std::string past_value = "past_key_values.%d.value";
  std::string present_key = "present.%d.key";
  std::string present_value = "present.%d.value";
};

// The cache layout genai_config.json names: with `shared`, each layer's past and
// present key (and value) are one buffer of [1, kv_heads, max_length, head_size]
// that every run reads and writes in place.
struct KvBufferLayout {
  bool shared = false;
  int max_length = 0;  // search.max_length, else model.context_length; 0 when neither
};

// The largest max_length taken, so that a hostile folder cannot ask for a huge buffer.
inline constexpr int kMaxKvBufferLength = 1 << 20;

enum class ChatTemplate { chatml, none };

struct EngineConfig {
  std::filesystem::path model_file;
  std::filesystem::path tokenizer_file;
  ChatTemplate chat_template = ChatTemplate::chatml;
  std::optional<std::string> system_prompt;
  int context_length = 8192;
  int max_new_tokens = 1024;
  int prefill_chunk = 128;
  std::optional<int> thread_num;        // none: chosen at load from the idle cores (thread_plan.hpp)
  std::optional<bool> thread_spinning;  // worker threads spin while a run waits for them; none: chosen too
  std::vector<std::int32_t> stop_token_ids;  // empty: "<|im_end|>" and "<|endoftext|>" where the tokenizer has them
  KvExpectation kv;
  KvBufferLayout kv_buffer;
  IoNames io;
  SearchConfig search;
  bool reuse_kv = false;
};

common::Result<EngineConfig> read_engine_config(const std::filesystem::path& config_path, const nlohmann::json& config);

// Merges the keys of a JSON object text (the same keys as our layout's settings;
// "tmp_path" and unknown keys are ignored). Fails, changing nothing, on text that
// is not a JSON object or on a value of the wrong type.
common::Status merge_engine_settings(EngineConfig& config, const std::string& json_text);

}  // namespace llm_engine::onnx
