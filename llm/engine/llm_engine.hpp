#pragma once
// The language-model engine's class interface, as the binding in llm/binding uses it:
// create from a configuration file, configure, load, tune, generate step by step,
// reset, and read the per-conversation context.
//
// The seam: `Llm` is abstract. `Llm::createLLM` reads the configuration file (JSON),
// takes its "engine" key (default "onnxruntime" when the key is absent) and hands the
// file to the factory of that name in engine_registry.cpp. An engine is one subclass
// of `Llm` plus one line in that table; the binding and everything above it stay as
// they are. This build carries the ONNX Runtime engine (onnx_engine.hpp, the default);
// tests add their scripted engine at run time (add_engine); a configuration that names
// an engine the process lacks is refused (createLLM answers null).
//
// Any member may throw any exception; the binding catches them at its C boundary.
// One instance is used by one thread at a time.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace MNN::Transformer {

// Tuning kinds; the system uses only kind 0.
enum class TuneType : int { default_kind = 0 };

// The engine's figures and text for the current conversation, owned by the instance.
struct LlmContext {
  std::int32_t prompt_len = 0;   // length of the last prompt
  std::int32_t gen_seq_len = 0;  // length generated for the current answer
  std::int32_t all_seq_len = 0;  // length of the whole conversation so far
  // Six timing values in the engine's order; the last three are the prefill,
  // decode and sample times in microseconds.
  std::array<std::int64_t, 6> timings_us{};
  std::int32_t current_token = 0;
  std::string generated_text;  // the answer so far, raw bytes (not always valid UTF-8)
  // Prompt tokens of the last turn taken from the previous turn's cache instead of
  // being fed again (engines without such reuse leave it 0).
  std::int32_t reused_prompt_len = 0;
};

class Llm {
 public:
  // A new instance for the configuration file at the path, or null when the
  // file cannot be read, is not JSON, or names an engine this build lacks.
  static Llm* createLLM(const std::string& config_path);
  // Releases an instance made by createLLM; null is ignored.
  static void destroy(Llm* llm);

  Llm(const Llm&) = delete;
  Llm& operator=(const Llm&) = delete;
  virtual ~Llm() = default;

  // True once the model is ready for generation.
  virtual bool load() = 0;
  virtual void tuning(TuneType type, std::vector<int> candidates) = 0;
  // Merges a JSON configuration text into the instance's configuration.
  virtual bool set_config(const std::string& content) = 0;
  // Prepares generation; `end_with` is the end marker (null: the engine's own).
  virtual void generate_init(std::ostream* os = nullptr, const char* end_with = nullptr) = 0;
  // Takes in a prompt; with max_new_tokens 0 it generates nothing yet, and each
  // later `generate(1)` continues the answer in the context's generated text.
  virtual void response(const std::string& prompt, std::ostream* os, const char* end_with, int max_new_tokens) = 0;
  virtual void generate(int max_token) = 0;
  // False while the answer goes on, true once it has ended.
  virtual bool stoped() = 0;
  // Clears the conversation.
  virtual void reset() = 0;
  virtual int getCurrentHistory() const = 0;
  virtual bool reuse_kv() = 0;
  // The current conversation's context, or null when the instance has none.
  virtual const LlmContext* getContext() const = 0;

 protected:
  Llm() = default;
};

}  // namespace MNN::Transformer
