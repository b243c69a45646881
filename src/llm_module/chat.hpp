#pragma once
// Streamed chat: one user message to the loaded model, its answer streamed to
// the page as "llm-chunk" events while it is generated, then "llm-complete"
// with the engine's figures, or "llm-error" when the generation fails. Both
// sides of the exchange are kept in the history.

#include "commands/app_handle.hpp"
#include "common/result.hpp"
#include "src/llm_module/llm_state.hpp"

#include <string>

namespace velmora_lib::llm_module {

// The user's entry, recorded as the chat arrives, before it waits for the model.
void record_user_message(LlmState& state, const std::string& message);

// The rest of the chat, with the model lock held for the whole generation.
// Fails with "LLM not initialized", "Generation error: <cause>" or "Failed to
// get context info".
common::Status stream_llm_response(LlmState& state, LlmState::ModelGuard& guard, const commands::AppHandle& app,
                                   const std::string& message);

}  // namespace velmora_lib::llm_module
