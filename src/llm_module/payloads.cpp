/*
 * Serializes the language-model payload structs to JSON text. Each function fills an
 * nlohmann::ordered_json, which keeps keys in insertion order, so the output follows the order of
 * the assignments. dump then turns the object into text.
 */
#include "src/llm_module/payloads.hpp"

#include <nlohmann/json.hpp>

namespace velmora_lib::llm_module {
namespace {

// dump() with no indent writes compact one-line JSON, and by default it throws on strings that are
// not valid UTF-8.
common::JsonText dump(const nlohmann::ordered_json& value) { return common::JsonText{value.dump()}; }

}  // namespace

common::JsonText to_json_text(const LlmStats& stats) {
  nlohmann::ordered_json json;
  json["kv_cache_reuse"] = stats.kv_cache_reuse;
  json["prompt_len"] = stats.prompt_len;
  json["gen_seq_len"] = stats.gen_seq_len;
  json["all_seq_len"] = stats.all_seq_len;
  json["prefill_ms"] = stats.prefill_ms;
  json["decode_ms"] = stats.decode_ms;
  json["sample_ms"] = stats.sample_ms;
  json["current_token"] = stats.current_token;
  json["history_length"] = stats.history_length;
  json["generation_stopped"] = stats.generation_stopped;
  return dump(json);
}

common::JsonText to_json_text(const HistorySummary& summary) {
  nlohmann::ordered_json json;
  json["history_length"] = summary.history_length;
  json["last_generated"] = summary.last_generated;
  return dump(json);
}

common::JsonText to_json_text(const LlmCompletePayload& payload) {
  nlohmann::ordered_json json;
  json["tok_per_sec"] = payload.tok_per_sec;
  json["tokens_generated"] = payload.tokens_generated;
  json["ttft"] = payload.ttft;
  json["prompt_len"] = payload.prompt_len;
  json["gen_seq_len"] = payload.gen_seq_len;
  json["all_seq_len"] = payload.all_seq_len;
  json["history"] = payload.history;
  json["prefill_ms"] = payload.prefill_ms;
  json["decode_ms"] = payload.decode_ms;
  json["sample_ms"] = payload.sample_ms;
  return dump(json);
}

common::JsonText chunk_payload(const std::string& text) {
  nlohmann::ordered_json json;
  // The chunk becomes a single "text" member, escaped as JSON requires.
  json["text"] = text;
  return dump(json);
}

}  // namespace velmora_lib::llm_module
