/*
 * Runs one streamed generation. After a NUL check on the prompt, the C loop hands each new piece
 * to on_piece, which repairs UTF-8 across pieces and sends it as a Token. The carried tail and
 * then Error or Done follow. When the callback returns false, because of a cancel or a failed
 * send, the loop ends.
 */
#include "llm/binding/generation_worker.hpp"

#include "common/utf8.hpp"
#include "llm/binding/shim_errors.hpp"

namespace llm::llm {
namespace {

// What the piece callback works with; lives on the worker's stack for one run.
struct PieceSink {
  StreamSender& sender;
  common::utf8::Utf8Carry carry;
  const std::atomic<bool>* cancel;
};

bool on_piece(const char* data, std::size_t length, void* user) {
  auto& sink = *static_cast<PieceSink*>(user);
  if (sink.cancel != nullptr && sink.cancel->load()) return false;
  try {
    // A false result from send also ends the engine loop.
    return sink.sender.send(StreamMessage::token(sink.carry.take(std::string_view(data, length))));
  } catch (...) {
    return false;  // nothing may be thrown back into the C interface
  }
}

}  // namespace

void run_generation_worker(LlmEngineInstance* handle, const std::string& prompt, StreamSender sender,
                           const CancelFlag& cancel) {
  if (auto nul = nul_byte_error(prompt); !nul.empty()) {
    sender.send(StreamMessage::error("Invalid prompt: " + nul));
    return;
  }
  PieceSink sink{sender, common::utf8::Utf8Carry{}, cancel.get()};
  (void)llm_response_stream(handle, prompt.c_str(), &on_piece, &sink);
  // Taken at once and on this thread, because the shim keeps the cause per thread.
  const std::string failure = shim::take_generation_error();
  if (auto tail = sink.carry.finish(); !tail.empty()) sender.send(StreamMessage::token(std::move(tail)));
  if (!failure.empty())
    sender.send(StreamMessage::error("Generation failed: " + common::utf8::to_valid_utf8(failure)));
  else
    sender.send(StreamMessage::done());
}

}  // namespace llm::llm
