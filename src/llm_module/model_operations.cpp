/*
 * Carries out the model-level work behind the language-model commands. Operations given a
 * ModelGuard reach the engine through guard.model() and fail with kNotInitialized when it is null.
 * stop_generation and the history readers work on LlmState alone. initialize_llm and
 * reset_conversation both end by priming the engine with generate_init on kEndMarker.
 */
#include "src/llm_module/model_operations.hpp"

#include "common/log.hpp"

#include <cstdint>
#include <utility>

namespace velmora_lib::llm_module {
namespace {

const char* const kNotInitialized = "LLM not initialized";

}  // namespace

common::Result<std::string> initialize_llm(LlmState::ModelGuard& guard, const std::string& model_dir) {
  if (guard.model() != nullptr) {
    common::log::progress("⚠️  Model already loaded, skipping initialization");
    return std::string("Model already loaded");
  }
  // A failed create or load returns before store, leaving the state unloaded; the local model is
  // then dropped.
  auto created = llm::llm::Llm::create(model_dir);
  if (!created) {
    common::log::warning(created.error());
    return created.failure();
  }
  llm::llm::Llm model = std::move(created).value();
  (void)model.set_config(kEngineConfig);
  if (!model.load()) return common::fail("Failed to load model");
  common::log::progress("✓ Model loaded from " + model_dir);
  model.tune();
  (void)model.generate_init(std::string(kEndMarker));
  // Stored only after load, tune and priming, so model_loaded() turns true only once the engine is
  // ready.
  guard.store(std::move(model));
  return std::string("Model loaded successfully");
}

common::Result<std::string> reset_conversation(LlmState& state, LlmState::ModelGuard& guard) {
  auto* model = guard.model();
  if (model == nullptr) return common::fail(kNotInitialized);
  // History and counter are cleared while the model lock is held, each under its own lock, which
  // keeps the stated lock order.
  state.clear_history();
  state.reset_counter();
  model->reset();
  (void)model->generate_init(std::string(kEndMarker));
  common::log::progress("✓ Conversation history cleared and model reset");
  return std::string("Conversation history cleared");
}

common::Result<std::string> stop_generation(LlmState& state) {
  // The chat holds the model lock for its whole generation, so the request
  // must not wait for it.
  if (!state.model_loaded()) return common::fail(kNotInitialized);
  state.request_stop();
  return std::string("Generation halted");
}

common::Result<LlmStats> get_stats(LlmState::ModelGuard& guard) {
  auto* model = guard.model();
  if (model == nullptr) return common::fail(kNotInitialized);
  const auto info = model->get_context_info();
  if (!info) return common::fail("Failed to get context info");
  LlmStats stats;
  stats.prompt_len = info->prompt_len;
  stats.gen_seq_len = info->gen_seq_len;
  stats.all_seq_len = info->all_seq_len;
  // Engine microseconds become milliseconds; for example, a prefill_us of 2500 gives 2.5.
  stats.prefill_ms = micros_to_ms(info->prefill_us);
  stats.decode_ms = micros_to_ms(info->decode_us);
  stats.sample_ms = micros_to_ms(info->sample_us);
  stats.current_token = info->current_token;
  // This is the engine's own count, not the size of LlmState's history list.
  stats.history_length = model->get_current_history();
  stats.kv_cache_reuse = model->reuse_kv();
  stats.generation_stopped = model->stopped();
  return stats;
}

std::string shorten_text(const std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  // Counts characters by skipping continuation bytes: "héllo" with limit 2 reaches the first 'l'
  // with two characters counted and returns "hé...". A limit of 0 turns any non-empty text into
  // "...", and empty text comes back as it is.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == limit) return text.substr(0, i) + "...";
    ++characters;
  }
  return text;
}

HistorySummary get_history(const LlmState& state) {
  const auto tail = state.history_tail();
  HistorySummary summary;
  // The entry count is narrowed to int32 for the payload.
  summary.history_length = static_cast<std::int32_t>(tail.length);
  // An empty history answers with the fixed text instead of an entry.
  summary.last_generated = tail.last ? shorten_text(*tail.last, 100) : "No history yet";
  return summary;
}

std::vector<std::string> get_full_history(const LlmState& state) { return state.history(); }

}  // namespace velmora_lib::llm_module
