/*
 * Runs one chat turn: takes a turn number, clears any earlier stop request, streams the model's
 * answer chunk by chunk to the page, then fetches the engine's figures, appends the answer to the
 * history and announces completion. The first chunk fixes the time to first token. Events are sent
 * with listener failures ignored.
 */
#include "src/llm_module/chat.hpp"

#include "common/log.hpp"
#include "src/llm_module/payloads.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmora_lib::llm_module {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  // Whole seconds and the remainder are converted separately so that large nanosecond counts keep
  // sub-second precision; for example, 1,500,000,000 ns gives 1 + 0.5 = 1.5.
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1'000'000'000.0;
}

// The generation does not depend on who listens: a failing listener is ignored.
void emit_ignoring_failure(const commands::AppHandle& app, const std::string& event, const common::JsonText& payload) {
  try {
    app.emit(event, payload);
  } catch (...) {
  }
}

LlmCompletePayload complete_payload(const llm::llm::ContextInfo& info, double elapsed, std::optional<double> ttft,
                                    std::int32_t history) {
  LlmCompletePayload payload;
  // Zero elapsed time gives 0 rather than a division by zero; for example, 120 tokens in 4.0 s
  // gives 30 tok/s.
  payload.tok_per_sec = elapsed > 0.0 ? static_cast<double>(info.gen_seq_len) / elapsed : 0.0;
  payload.tokens_generated = info.gen_seq_len;
  // If no chunk arrives before done, ttft stays at 0.
  payload.ttft = ttft.value_or(0.0);
  payload.prompt_len = info.prompt_len;
  payload.gen_seq_len = info.gen_seq_len;
  payload.all_seq_len = info.all_seq_len;
  payload.history = history;
  payload.prefill_ms = micros_to_ms(info.prefill_us);
  payload.decode_ms = micros_to_ms(info.decode_us);
  payload.sample_ms = micros_to_ms(info.sample_us);
  return payload;
}

}  // namespace

void record_user_message(LlmState& state, const std::string& message) { state.append_history("User: " + message); }

common::Status stream_llm_response(LlmState& state, LlmState::ModelGuard& guard, const commands::AppHandle& app,
                                   const std::string& message) {
  auto* model = guard.model();
  // A null model fails before a turn number is taken or any event is sent.
  if (model == nullptr) return common::fail("LLM not initialized");
  const std::uint64_t turn = state.next_turn();
  state.clear_stop();

  const auto start = Clock::now();
  std::optional<double> ttft;
  auto stream = model->response_stream(app.runtime(), message, state.cancel_flag());
  while (auto received = stream.recv()) {
    // Done ends the loop, and an empty recv result ends it too.
    if (received->kind == llm::llm::StreamMessage::Kind::done) break;
    if (received->kind == llm::llm::StreamMessage::Kind::error) {
      emit_ignoring_failure(app, "llm-error", common::json_string(received->text));
      // The error event goes out first, and no assistant entry is appended on this path.
      return common::fail("Generation error: " + received->text);
    }
    if (!ttft) ttft = seconds_since(start);
    emit_ignoring_failure(app, "llm-chunk", chunk_payload(received->text));
  }

  const double elapsed = seconds_since(start);
  const auto info = model->get_context_info();
  if (!info) return common::fail("Failed to get context info");
  const std::int32_t history = model->get_current_history();
  const auto payload = complete_payload(*info, elapsed, ttft, history);
  state.append_history("Assistant: " + model->get_generated_string());
  emit_ignoring_failure(app, "llm-complete", to_json_text(payload));
  // Every fifth turn, such as turns 5 and 10, logs a milestone.
  if (turn % 5 == 0) common::log::progress("💭 Milestone: " + std::to_string(turn) + " conversation turns completed");
  return {};
}

}  // namespace velmora_lib::llm_module
