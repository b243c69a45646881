#pragma once
// Runs one measurement in a child process, so that each figure comes with the peak
// resident memory of that measurement alone, not of everything the bench did before.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace bench {

struct Measured {
  bool ok = false;
  double seconds = 0.0;   // wall time of the measured step only
  long peak_rss_kib = 0;  // of the whole child: its input, the step and its output
};

// `step` builds its input, then calls the timer it is given around the measured work.
template <typename Step>
Measured run_isolated(Step step) {
  std::fflush(stdout);  // or the child writes the parent's pending lines again
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(fds[0]);
    Measured m;
    m.ok = step([&m](auto&& work) {
      const auto start = std::chrono::steady_clock::now();
      work();
      m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    m.peak_rss_kib = usage.ru_maxrss;
    const bool written = ::write(fds[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  Measured m;
  const bool read_all = ::read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return m;
}

}  // namespace bench
