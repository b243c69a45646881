#include "common/task_runtime.hpp"

namespace common {

TaskRuntime::TaskRuntime(std::size_t worker_threads, std::size_t blocking_threads)
    : workers_(worker_threads), blocking_(blocking_threads) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::spawn(std::function<void()> fn) { asio::post(workers_, std::move(fn)); }

void TaskRuntime::spawn_serial(const std::string& key, std::function<void()> fn) {
  std::unique_lock lock(strands_mutex_);
  auto it = strands_.find(key);
  if (it == strands_.end()) it = strands_.emplace(key, asio::make_strand(workers_)).first;
  // Posting under the lock fixes the order of two calls for the same key.
  asio::post(it->second, std::move(fn));
}

void TaskRuntime::shutdown() {
  workers_.join();
  blocking_.join();
}

}  // namespace common
