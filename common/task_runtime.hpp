#pragma once
// The asynchronous task runtime: a pool of worker threads for commands and a
// separate pool for blocking work (file I/O under locks, model runs, capture loops).

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace common {

class TaskRuntime {
 public:
  using Strand = asio::strand<asio::thread_pool::executor_type>;

  TaskRuntime(std::size_t worker_threads, std::size_t blocking_threads);
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  ~TaskRuntime();

  // Runs fn on a worker thread.
  void spawn(std::function<void()> fn);

  // Runs fn on a worker thread after every earlier task posted under the same
  // key has finished, in the order of the calls.
  void spawn_serial(const std::string& key, std::function<void()> fn);

  // Runs fn on a blocking thread; the future carries its result.
  template <class F>
  auto spawn_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = task->get_future();
    asio::post(blocking_, [task] { (*task)(); });
    return future;
  }

  // Waits for every queued task of both pools, then stops them.
  void shutdown();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  std::mutex strands_mutex_;
  std::unordered_map<std::string, Strand> strands_;
};

}  // namespace common
