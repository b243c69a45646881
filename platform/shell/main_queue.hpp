#pragma once
// Runs closures on the GLib main loop's thread, strictly in the order they
// were posted, from any thread.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace shell {

class MainQueue {
 public:
  MainQueue();
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> fn);

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  unsigned source_ = 0;  // the pending idle source, 0 when none
};

}  // namespace shell
