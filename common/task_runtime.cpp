/*
 * Implements TaskRuntime on asio thread pools: spawn and spawn_serial post to the worker pool, and
 * post_blocking posts to the separate blocking pool. spawn_serial keeps one strand per key, so
 * tasks sharing a key run one at a time, in posting order, on worker threads. A key's strand is
 * created on its first use and kept in the map.
 */
#include "common/task_runtime.hpp"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace common {

struct TaskRuntime::Pools {
  using Strand = asio::strand<asio::thread_pool::executor_type>;

  Pools(std::size_t worker_threads, std::size_t blocking_threads)
      : workers(worker_threads), blocking(blocking_threads) {}

  asio::thread_pool workers;
  asio::thread_pool blocking;
  std::mutex strands_mutex;
  // Entries are never removed, so a strand for each distinct key lives as long as the runtime.
  std::unordered_map<std::string, Strand> strands;
};

TaskRuntime::TaskRuntime(std::size_t worker_threads, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(worker_threads, blocking_threads)) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

// hardware_concurrency can report 0 when it cannot tell; the floor then still gives four workers.
std::size_t TaskRuntime::machine_workers() { return std::max(4u, std::thread::hardware_concurrency()); }

void TaskRuntime::spawn(std::function<void()> fn) { asio::post(pools_->workers, std::move(fn)); }

void TaskRuntime::spawn_serial(const std::string& key, std::function<void()> fn) {
  std::unique_lock lock(pools_->strands_mutex);
  auto it = pools_->strands.find(key);
  if (it == pools_->strands.end()) it = pools_->strands.emplace(key, asio::make_strand(pools_->workers)).first;
  // Posting under the lock fixes the order of two calls for the same key.
  asio::post(it->second, std::move(fn));
}

void TaskRuntime::post_blocking(std::function<void()> fn) { asio::post(pools_->blocking, std::move(fn)); }

// Workers are joined while the blocking pool still runs, so a worker task waiting on its own
// blocking work can still finish.
void TaskRuntime::shutdown() {
  pools_->workers.join();
  pools_->blocking.join();
}

}  // namespace common
