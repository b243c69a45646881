#pragma once
// The asynchronous task runtime: a pool of worker threads for commands and a
// separate pool for blocking work (file I/O under locks, model runs, capture loops).

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace common {

class TaskRuntime {
 public:
  TaskRuntime(std::size_t worker_threads, std::size_t blocking_threads);
  // Worker threads for this machine: one a core, at least four. No task waits
  // on a blocking lock (waits for a lock go through AsyncMutex or a serial
  // key); the floor is for the tasks that wait for their own blocking work
  // (an unpacking, a transcription's recognition, a stop that waits for the
  // system-audio file), so that on a small machine others still run meanwhile.
  static std::size_t machine_workers();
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
    post_blocking([task] { (*task)(); });
    return future;
  }

  // Waits for every queued task of both pools, then stops them.
  void shutdown();

 private:
  struct Pools;  // the thread pools and strands, kept in the source

  void post_blocking(std::function<void()> fn);

  std::unique_ptr<Pools> pools_;
};

}  // namespace common
