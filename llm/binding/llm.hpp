#pragma once
// llm::llm::Llm: owns one engine instance through the C interface and offers
// what the language-model commands use. `response_stream` runs a generation on
// a blocking thread of the task runtime and hands the answer over, piece by
// piece, through a channel with room for 100 messages.
//
// Every operation must be called by one thread at a time (the callers hold the
// model lock of the language-model state), and one stream at a time.

#include "common/channel.hpp"
#include "common/result.hpp"
#include "common/task_runtime.hpp"
#include "llm/binding/llm_shim.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace llm::llm {

using ContextInfo = ::ContextInfo;

// One message of an answer stream.
struct StreamMessage {
  enum class Kind {
    token,  // the next piece of the answer (valid UTF-8, can be empty)
    done,   // the generation has ended
    error,  // the generation failed; `text` says why
  };
  Kind kind;
  std::string text;

  static StreamMessage token(std::string piece) { return {Kind::token, std::move(piece)}; }
  static StreamMessage done() { return {Kind::done, {}}; }
  static StreamMessage error(std::string why) { return {Kind::error, std::move(why)}; }
};

inline constexpr std::size_t kStreamCapacity = 100;

using StreamSender = common::Sender<StreamMessage>;
using StreamReceiver = common::Receiver<StreamMessage>;

// Set by a stop request; the generation stops before passing on its next piece.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

class Llm {
 public:
  // Makes the folder "tmp" in the working directory, then creates an engine
  // instance for `path`: a folder's "config.json", or the path itself.
  // Fails with "Config file not found: '<path>'. ..." or "Failed to create LLM".
  static common::Result<Llm> create(const std::string& path);

  Llm(Llm&& other) noexcept;
  Llm& operator=(Llm&& other) noexcept;
  Llm(const Llm&) = delete;
  Llm& operator=(const Llm&) = delete;
  ~Llm();

  // Fails only when the text holds a NUL byte.
  common::Status set_config(const std::string& config_text);
  bool load();
  void tune();
  // Fails only when the marker holds a NUL byte.
  common::Status generate_init(const std::optional<std::string>& end_marker);
  void reset();
  bool stopped();
  bool reuse_kv();
  std::int32_t get_current_history();
  // None when the engine has no context.
  std::optional<ContextInfo> get_context_info();
  // The answer text so far, up to its first NUL byte, with invalid UTF-8
  // replaced by U+FFFD; "" without a context.
  std::string get_generated_string();

  // Starts the generation and returns at once. The stream carries Token
  // messages, then Done; or Error alone for a prompt holding a NUL byte; or the
  // pieces so far, then Error ("Generation failed: ...") when the engine fails.
  StreamReceiver response_stream(common::TaskRuntime& runtime, std::string prompt, CancelFlag cancel = nullptr);

 private:
  explicit Llm(LlmEngineInstance* handle) : handle_(handle) {}
  LlmEngineInstance* handle_;
};

// "nul byte found in provided data at position: <index>" for the first NUL
// byte of the text, or "" when there is none.
std::string nul_byte_error(const std::string& text);

}  // namespace llm::llm
