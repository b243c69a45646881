/*
 * Hands the lock from holder to holder through the runtime. hand_over spawns the continuation with
 * a Guard whose last copy calls unlock, and unlock passes the lock straight to the next waiter
 * while held_ stays set.
 */
#include "common/async_mutex.hpp"

namespace common {

void AsyncMutex::lock(TaskRuntime& runtime, std::function<void(Guard)> then) {
  Waiter waiter{&runtime, std::move(then)};
  {
    std::lock_guard lock(mutex_);
    // Queued waiters are served in the order they asked.
    if (held_) {
      waiters_.push_back(std::move(waiter));
      return;
    }
    held_ = true;
  }
  hand_over(std::move(waiter));
}

void AsyncMutex::hand_over(Waiter waiter) {
  // The last copy of the guard to go releases the lock.
  Guard guard(std::shared_ptr<AsyncMutex>(this, [](AsyncMutex* mutex) { mutex->unlock(); }));
  waiter.runtime->spawn([then = std::move(waiter.then), guard = std::move(guard)] { then(guard); });
}

void AsyncMutex::unlock() {
  Waiter next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  hand_over(std::move(next));
}

}  // namespace common
