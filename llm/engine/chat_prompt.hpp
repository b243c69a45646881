#pragma once
// The token ids of one turn: with the ChatML template
//   <|im_start|>system\n{system}<|im_end|>\n      (when there is a system prompt)
//   <|im_start|>user\n{message}<|im_end|>\n<|im_start|>assistant\n
// built from the control tokens' ids and the encoded texts, so text the user
// typed never becomes a control token; without a template, the message alone.
//
// A turn longer than `budget` tokens loses the middle of the message: its
// beginning and its end (where the instruction or question is, up to 256 tokens)
// stay, joined by " … ".

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "llm/engine/onnx_engine_config.hpp"
#include "speech/talvex/tokenizer_encoder.hpp"

namespace llm_engine::onnx {

struct ChatPrompt {
  std::vector<std::int32_t> ids;
  bool cut = false;  // the message lost its middle
};

// Fails when the template needs control tokens the tokenizer lacks.
common::Result<ChatPrompt> build_chat_prompt(const talvex::tokenizer::Encoder& encoder, const EngineConfig& config,
                                             const std::string& message, std::size_t budget);

}  // namespace llm_engine::onnx
