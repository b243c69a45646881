#pragma once
// The body of a response stream, run on a blocking thread: checks the prompt,
// runs the engine's generation loop and turns its pieces into StreamMessages.

#include "llm/binding/llm.hpp"

#include <string>

namespace llm::llm {

// Sends the answer's pieces as Token messages (split characters carried over,
// invalid bytes as U+FFFD), then Done; Error alone for a prompt holding a NUL
// byte; Error after the pieces when the engine failed. Closes the channel when
// it returns. A set cancel flag ends the generation before its next piece.
void run_generation_worker(LlmEngineInstance* handle, const std::string& prompt, StreamSender sender,
                           const CancelFlag& cancel);

}  // namespace llm::llm
