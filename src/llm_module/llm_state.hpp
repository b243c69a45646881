#pragma once
// LlmState: the process's one language model, the number of chat messages that
// reached it, and the conversation history, each behind its own lock. The
// model lock is held across whole generations, so it is an asynchronous lock:
// a command waiting for it holds no worker thread. Lock order: the model lock
// before the counter or history lock; the counter and history locks are held
// only for one read or update and never together.

#include "common/async_mutex.hpp"
#include "common/task_runtime.hpp"
#include "llm/binding/llm.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora_lib::llm_module {

class LlmState {
 public:
  LlmState() = default;
  LlmState(const LlmState&) = delete;
  LlmState& operator=(const LlmState&) = delete;

  // Holds the model lock for as long as it (or a copy) lives.
  class ModelGuard {
   public:
    // The loaded model, or null.
    llm::llm::Llm* model() { return state_.model_ ? &*state_.model_ : nullptr; }
    // Keeps the model for the rest of the process.
    void store(llm::llm::Llm model);

   private:
    friend class LlmState;
    ModelGuard(LlmState& state, common::AsyncMutex::Guard lock) : state_(state), lock_(std::move(lock)) {}
    LlmState& state_;
    common::AsyncMutex::Guard lock_;
  };
  // Runs `then` on a worker of the runtime once the model lock is its turn,
  // in the order of the calls; nothing waits on a thread meanwhile.
  void lock_model(common::TaskRuntime& runtime, std::function<void(ModelGuard)> then);

  // Whether a model is loaded, read without the model lock.
  bool model_loaded() const { return loaded_.load(); }

  void append_history(std::string entry);
  void clear_history();
  std::vector<std::string> history() const;
  struct HistoryTail {
    std::size_t length;
    std::optional<std::string> last;
  };
  HistoryTail history_tail() const;

  // Adds 1 to the message counter and answers the new value.
  std::uint64_t next_turn();
  void reset_counter();

  // A stop request: set without the model lock, obeyed by a running
  // generation before its next piece, cleared when the next chat starts.
  void request_stop() { cancel_->store(true); }
  void clear_stop() { cancel_->store(false); }
  llm::llm::CancelFlag cancel_flag() const { return cancel_; }

 private:
  common::AsyncMutex model_mutex_;
  std::optional<llm::llm::Llm> model_;
  std::atomic<bool> loaded_{false};

  mutable std::mutex counter_mutex_;
  std::uint64_t counter_ = 0;

  mutable std::mutex history_mutex_;
  std::vector<std::string> history_;

  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace velmora_lib::llm_module
