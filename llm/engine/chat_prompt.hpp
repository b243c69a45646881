#pragma once
// The token ids of one turn: with the ChatML template
//   <|im_start|>system\n{system}<|im_end|>\n      (when there is a system prompt)
//   <|im_start|>user\n{message}<|im_end|>\n<|im_start|>assistant\n
// built from the control tokens' ids and the encoded texts, so text the user
// typed never becomes a control token; without a template, the message alone.
//
// A turn longer than `budget` tokens loses the middle of the message, cut on the
// message's own tokens: its beginning and its end (where the instruction or
// question is, up to 256 tokens) stay, joined by " … ". The message keeps what the
// budget leaves after the template's own tokens; where that cannot hold the marker
// and a token of each end, half of what `context` leaves after them, so a turn
// never exceeds the context. Where even that cannot hold them, only the message's
// last tokens stay.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "llm/engine/onnx_engine_config.hpp"
#include "text/tokenizer/encoder.hpp"

namespace llm_engine::onnx {

struct ChatPrompt {
  std::vector<std::int32_t> ids;
  bool cut = false;  // the message lost its middle
};

// Fails when the template needs control tokens the tokenizer lacks, or when its
// own tokens leave a cut message no room in the context.
common::Result<ChatPrompt> build_chat_prompt(const talvex::tokenizer::Encoder& encoder, const EngineConfig& config,
                                             const std::string& message, std::size_t budget, std::size_t context);

}  // namespace llm_engine::onnx
