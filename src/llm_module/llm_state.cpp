/*
 * Implements LlmState's locked accessors: the model lock hands out ModelGuard objects, while the
 * history and the counter each take their own std::mutex for a single read or update.
 */
#include "src/llm_module/llm_state.hpp"

#include <utility>

namespace velmora_lib::llm_module {

void LlmState::ModelGuard::store(llm::llm::Llm model) {
  // The model is placed before loaded_ is set, so a true model_loaded() means the optional already
  // holds it.
  state_.model_.emplace(std::move(model));
  state_.loaded_.store(true);
}

void LlmState::lock_model(common::TaskRuntime& runtime, std::function<void(ModelGuard)> then) {
  model_mutex_.lock(runtime, [this, then = std::move(then)](common::AsyncMutex::Guard lock) {
    // The AsyncMutex guard moves into the ModelGuard, so the lock lasts exactly as long as that
    // guard and its copies.
    then(ModelGuard(*this, std::move(lock)));
  });
}

void LlmState::append_history(std::string entry) {
  std::lock_guard lock(history_mutex_);
  history_.push_back(std::move(entry));
}

void LlmState::clear_history() {
  std::lock_guard lock(history_mutex_);
  history_.clear();
}

std::vector<std::string> LlmState::history() const {
  std::lock_guard lock(history_mutex_);
  // Returns a copy taken under the lock, so callers never see the vector change underneath them.
  return history_;
}

LlmState::HistoryTail LlmState::history_tail() const {
  std::lock_guard lock(history_mutex_);
  // Length and last entry come from one locked read, so they always describe the same history.
  if (history_.empty()) return {0, std::nullopt};
  return {history_.size(), history_.back()};
}

std::uint64_t LlmState::next_turn() {
  std::lock_guard lock(counter_mutex_);
  // Pre-increment: after reset_counter, the first call answers 1.
  return ++counter_;
}

void LlmState::reset_counter() {
  std::lock_guard lock(counter_mutex_);
  counter_ = 0;
}

}  // namespace velmora_lib::llm_module
