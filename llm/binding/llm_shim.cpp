/*
 * Implements the C interface over MNN::Transformer::Llm, treating each handle as the engine object
 * itself. Every entry point checks its pointers, then runs the engine call inside guarded or
 * guarded_void, so no exception escapes and a fixed failure value is returned instead.
 * llm_response_stream works differently: it drives run_generation, and on a throw it records the
 * cause in thread-local state. take_generation_error later reads and clears that state, so the
 * cause must be taken on the same thread before the next stream call.
 */
#include "llm/binding/llm_shim.h"

#include "llm/binding/shim_errors.hpp"
#include "llm/engine/llm_engine.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using MNN::Transformer::Llm;

// An instance handle is the engine object itself, seen from C as an opaque type.
Llm* engine(LlmEngineInstance* handle) { return reinterpret_cast<Llm*>(handle); }

// The last generation on this thread that an engine exception ended, and why.
thread_local bool generation_failed = false;
// Kept apart from the flag so that a failure with no text still counts. take_generation_error then
// supplies a default text.
thread_local std::string generation_error;

// Keeps the cause; never throws, so nothing leaves the C functions from here.
void record_generation_failure(const char* what) noexcept {
  generation_failed = true;
  try {
    // The assignment can throw on allocation; in that case the flag stays set and the cause is
    // left empty.
    generation_error = what;
  } catch (...) {
    generation_error.clear();
  }
}

// Runs fn and answers its result, or `failure` when fn throws anything.
template <class R, class F>
R guarded(R failure, F&& fn) noexcept {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    return failure;
  }
}

template <class F>
void guarded_void(F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (...) {
  }
}

// The step-by-step loop: one token per step, passing on only the new tail of
// the generated text.
std::uint64_t run_generation(Llm& llm, const char* prompt, LlmPieceCallback callback, void* user) {
  // response writes its text here, where it is not used. The pieces are taken from the context
  // instead.
  std::ostringstream discarded;
  {
    const std::string prompt_copy(prompt);
    llm.response(prompt_copy, &discarded, nullptr, 0);
  }
  std::uint64_t count = 0;
  // Fetched once. When it is null, the loop still steps until the engine stops but passes nothing
  // on.
  const auto* context = llm.getContext();
  while (!llm.stoped()) {
    const std::size_t before = context != nullptr ? context->generated_text.size() : 0;
    llm.generate(1);
    // A step that adds no text passes nothing and is not counted.
    if (context == nullptr || context->generated_text.size() <= before) continue;
    const std::string piece = context->generated_text.substr(before);
    // Example: text growing from "Hel" to "Hello" passes "lo". A false answer ends the loop before
    // the count grows, so only accepted pieces are counted, or every piece when there is no
    // callback.
    if (callback != nullptr && !callback(piece.data(), piece.size(), user)) break;
    ++count;
  }
  return count;
}

}  // namespace

namespace llm::shim {

std::string take_generation_error() {
  // The flag decides, not the text. It is cleared so that each failure is reported once.
  if (!std::exchange(generation_failed, false)) return {};
  std::string cause = std::exchange(generation_error, std::string());
  return cause.empty() ? "unknown engine error" : cause;
}

}  // namespace llm::shim

extern "C" {

LlmEngineInstance* llm_create(const char* config_path) {
  if (config_path == nullptr) return nullptr;
  return guarded<LlmEngineInstance*>(
      nullptr, [&] { return reinterpret_cast<LlmEngineInstance*>(Llm::createLLM(std::string(config_path))); });
}

void llm_destroy(LlmEngineInstance* llm) {
  if (llm != nullptr) guarded_void([&] { Llm::destroy(engine(llm)); });
}

bool llm_load(LlmEngineInstance* llm) {
  if (llm == nullptr) return false;
  return guarded(false, [&] { return engine(llm)->load(); });
}

void llm_tune(LlmEngineInstance* llm) {
  if (llm == nullptr) return;
  guarded_void([&] { engine(llm)->tuning(MNN::Transformer::TuneType::default_kind, {1, 5, 10, 20, 30, 50, 100}); });
}

void llm_set_config(LlmEngineInstance* llm, const char* config_text) {
  if (llm == nullptr || config_text == nullptr) return;
  guarded_void([&] { engine(llm)->set_config(std::string(config_text)); });
}

uint64_t llm_response_stream(LlmEngineInstance* llm, const char* prompt, LlmPieceCallback callback, void* user) {
  // Cleared first, even for a null handle, so an earlier failure on this thread is never reported
  // for this call.
  generation_failed = false;
  generation_error.clear();
  if (llm == nullptr || prompt == nullptr) return 0;
  try {
    return run_generation(*engine(llm), prompt, callback, user);
  } catch (const std::exception& e) {
    record_generation_failure(e.what());
  } catch (...) {
    record_generation_failure("");
  }
  return 0;
}

void llm_reset(LlmEngineInstance* llm) {
  if (llm != nullptr) guarded_void([&] { engine(llm)->reset(); });
}

bool llm_stopped(LlmEngineInstance* llm) {
  if (llm == nullptr) return true;
  return guarded(true, [&] { return engine(llm)->stoped(); });
}

bool llm_reuse_kv(LlmEngineInstance* llm) {
  if (llm == nullptr) return false;
  return guarded(false, [&] { return engine(llm)->reuse_kv(); });
}

int32_t llm_get_current_history(LlmEngineInstance* llm) {
  if (llm == nullptr) return 0;
  return guarded<int32_t>(0, [&] { return static_cast<int32_t>(engine(llm)->getCurrentHistory()); });
}

void llm_generate_init(LlmEngineInstance* llm, const char* end_marker) {
  if (llm != nullptr) guarded_void([&] { engine(llm)->generate_init(nullptr, end_marker); });
}

// Pairs with the malloc in llm_get_generated_string.
void llm_free_string(char* text) { std::free(text); }

bool llm_get_context_info(LlmEngineInstance* llm, ContextInfo* info) {
  if (llm == nullptr || info == nullptr) return false;
  return guarded(false, [&] {
    const auto* context = engine(llm)->getContext();
    if (context == nullptr) return false;
    // Filled locally and copied at the end, so a throw part way through leaves the caller's record
    // untouched.
    ContextInfo filled{};
    filled.prompt_len = context->prompt_len;
    filled.gen_seq_len = context->gen_seq_len;
    filled.all_seq_len = context->all_seq_len;
    filled.engine_value_1 = context->timings_us[0];
    filled.engine_value_2 = context->timings_us[1];
    filled.engine_value_3 = context->timings_us[2];
    filled.prefill_us = context->timings_us[3];
    filled.decode_us = context->timings_us[4];
    filled.sample_us = context->timings_us[5];
    filled.current_token = context->current_token;
    *info = filled;
    return true;
  });
}

char* llm_get_generated_string(LlmEngineInstance* llm) {
  if (llm == nullptr) return nullptr;
  return guarded<char*>(nullptr, [&]() -> char* {
    const auto* context = engine(llm)->getContext();
    if (context == nullptr) return nullptr;
    const std::string& text = context->generated_text;
    // strnlen stops at the first NUL byte, so a text with a NUL after two bytes is copied as those
    // two bytes.
    const std::size_t length = ::strnlen(text.data(), text.size());
    auto* copy = static_cast<char*>(std::malloc(length + 1));
    // A failed allocation returns null, as when there is no context.
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), length);
    copy[length] = '\0';
    return copy;
  });
}

}  // extern "C"
