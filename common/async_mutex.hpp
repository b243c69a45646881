#pragma once
// AsyncMutex: a lock whose waiters hold no thread. lock() files a
// continuation and returns at once; the continuation runs on a worker of the
// given runtime when the lock comes to it (first asked, first served) and
// receives a Guard. The lock is held until that Guard and every copy of it are
// dropped. The mutex must outlive its guards.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "common/task_runtime.hpp"

namespace common {

class AsyncMutex {
 public:
  class Guard {
   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<AsyncMutex> held) : held_(std::move(held)) {}
    std::shared_ptr<AsyncMutex> held_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  void lock(TaskRuntime& runtime, std::function<void(Guard)> then);

 private:
  struct Waiter {
    TaskRuntime* runtime = nullptr;
    std::function<void(Guard)> then;
  };

  void hand_over(Waiter waiter);
  void unlock();

  std::mutex mutex_;  // guards held_ and waiters_, never across a continuation
  bool held_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace common
