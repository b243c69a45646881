#pragma once
// The language-model commands' work on LlmState: loading the model once per
// process, starting a new conversation, the stop request, the engine's figures,
// and the history. The operations that use the engine take the model lock's
// guard, which their command waited for. Progress lines go to standard output.

#include "common/result.hpp"
#include "src/llm_module/llm_state.hpp"
#include "src/llm_module/payloads.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace velmora_lib::llm_module {

// The configuration text every loaded engine receives.
inline constexpr const char* kEngineConfig = R"({"tmp_path": "tmp", "reuse_kv": true})";
// The end marker of every generation.
inline constexpr const char* kEndMarker = "</s>";

// "Model loaded successfully", or "Model already loaded" when one is loaded
// (the folder is then not looked at). Fails with the binding's creation message
// or "Failed to load model"; the model then stays unloaded.
common::Result<std::string> initialize_llm(LlmState::ModelGuard& guard, const std::string& model_dir);

// Empties the history and the counter and resets the engine.
common::Result<std::string> reset_conversation(LlmState& state, LlmState::ModelGuard& guard);

// Asks a running generation to stop, without waiting for it; "Generation halted".
common::Result<std::string> stop_generation(LlmState& state);

common::Result<LlmStats> get_stats(LlmState::ModelGuard& guard);

// The entry count and the last entry, shortened to 100 characters and "...".
HistorySummary get_history(const LlmState& state);

std::vector<std::string> get_full_history(const LlmState& state);

// The text cut to its first `limit` characters (Unicode scalar values) with
// "..." after it, or unchanged when it is no longer than that.
std::string shorten_text(const std::string& text, std::size_t limit);

}  // namespace velmora_lib::llm_module
