#pragma once
// Runs one measurement in a child process, so that each figure comes with the peak
// resident memory of that measurement alone, not of everything the bench did before.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <type_traits>

#include "bench/machine_state.hpp"

namespace bench {

template <typename Value>
struct FromChild {
  Value value;
  long peak_rss_kib = 0;  // of the whole child
};

// `produce` runs in the child; what it returns comes back through a pipe, so it must be
// trivially copyable. Nothing comes back when the child fails.
template <typename Produce>
auto run_in_child(Produce produce) -> std::optional<FromChild<decltype(produce())>> {
  using Value = decltype(produce());
  static_assert(std::is_trivially_copyable_v<Value>);
  std::fflush(stdout);  // or the child writes the parent's pending lines again
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(fds[0]);
    FromChild<Value> result{produce()};
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    result.peak_rss_kib = usage.ru_maxrss;
    const bool written = ::write(fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  FromChild<Value> result{};
  const bool read_all = ::read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

struct Measured {
  bool ok = false;
  double seconds = 0.0;   // wall time of the measured step only
  double cpu_seconds = 0.0;  // CPU time of the measured step only
  long peak_rss_kib = 0;  // of the whole child: its input, the step and its output
};

// `step` builds its input, then calls the timer it is given around the measured work.
template <typename Step>
Measured run_isolated(Step step) {
  struct Timed {
    bool ok;
    double seconds;
    double cpu_seconds;
  };
  const auto result = run_in_child([&step] {
    Timed timed{false, 0.0, 0.0};
    timed.ok = step([&timed](auto&& work) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = cpu_seconds();
      work();
      timed.cpu_seconds = cpu_seconds() - cpu_start;
      timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    return timed;
  });
  if (!result) return {};
  return {result->value.ok, result->value.seconds, result->value.cpu_seconds, result->peak_rss_kib};
}

}  // namespace bench
