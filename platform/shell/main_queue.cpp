/*
 * Queues closures from any thread under a mutex and runs them on the GLib main loop through one
 * idle source, which is created only when none is pending.
 */
#include "platform/shell/main_queue.hpp"

#include <glib.h>

namespace shell {

MainQueue::MainQueue() = default;

MainQueue::~MainQueue() {
  std::lock_guard lock(mutex_);
  if (source_ != 0) g_source_remove(source_);
}

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->queue_);
    // Cleared under the lock, so a post made while this batch runs schedules a new drain instead
    // of adding to a source that is already removing itself.
    queue->source_ = 0;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

}  // namespace shell
