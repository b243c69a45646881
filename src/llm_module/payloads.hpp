#pragma once
// The JSON answers and event payloads of the language-model commands, written
// with their keys in a fixed order.

#include "common/json_text.hpp"
#include "llm/binding/llm.hpp"

#include <cstdint>
#include <string>

namespace velmora_lib::llm_module {

// Answer of llm_get_stats.
struct LlmStats {
  bool kv_cache_reuse = false;
  std::int32_t prompt_len = 0;
  std::int32_t gen_seq_len = 0;
  std::int32_t all_seq_len = 0;
  double prefill_ms = 0.0;
  double decode_ms = 0.0;
  double sample_ms = 0.0;
  std::int32_t current_token = 0;
  std::int32_t history_length = 0;  // the engine's figure, not the history list's
  bool generation_stopped = false;
};

// Answer of llm_get_history.
struct HistorySummary {
  std::int32_t history_length = 0;
  std::string last_generated;
};

// Payload of "llm-complete".
struct LlmCompletePayload {
  double tok_per_sec = 0.0;
  std::int32_t tokens_generated = 0;
  double ttft = 0.0;
  std::int32_t prompt_len = 0;
  std::int32_t gen_seq_len = 0;
  std::int32_t all_seq_len = 0;
  std::int32_t history = 0;
  double prefill_ms = 0.0;
  double decode_ms = 0.0;
  double sample_ms = 0.0;
};

// Engine microseconds as milliseconds.
inline double micros_to_ms(std::int64_t us) { return static_cast<double>(us) / 1000.0; }

common::JsonText to_json_text(const LlmStats& stats);
common::JsonText to_json_text(const HistorySummary& summary);
common::JsonText to_json_text(const LlmCompletePayload& payload);
// Payload of "llm-chunk".
common::JsonText chunk_payload(const std::string& text);

}  // namespace velmora_lib::llm_module
