#pragma once
// Streamed chat: one user message to the loaded model, its answer streamed to
// the page as "llm-chunk" events while it is generated, then "llm-complete"
// with the engine's figures, or "llm-error" when the generation fails. Both
// sides of the exchange are kept in the history.

#include "common/result.hpp"
#include "src/lib/app_handle.hpp"
#include "src/llm_module/llm_state.hpp"

#include <string>

namespace velmora_lib::llm_module {

// Holds the model lock for the whole generation. Fails with "LLM not
// initialized", "Generation error: <cause>" or "Failed to get context info".
common::Status stream_llm_response(LlmState& state, const AppHandle& app, const std::string& message);

}  // namespace velmora_lib::llm_module
