/*
 * Starts a program as a forked child whose standard output is a pipe back to this process, and
 * reads that pipe line by line against a deadline. next_line keeps any bytes after the last
 * newline in buffer_ for the next call, and wait_for drops lines until one carries the wanted
 * prefix. wait_exit reaps the child and sets exited_, after which signal and the destructor leave
 * the process alone; a child not reaped that way is killed and reaped by the destructor.
 */
#include "tests/platform/shell/probe_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace shell_test {

// Both pipe ends are close-on-exec, so only the dup2 copy on stdout survives execv. If pipe2
// fails, pid_ and out_ stay -1, so wait_for gives nullopt and wait_exit gives -1.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  // Child side: only stdout is redirected; stderr stays shared with the test process.
  if (pid_ == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    // setenv runs in the child only, so these entries never change the test process's own
    // environment; an existing variable of the same name is replaced.
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // _Exit skips atexit handlers and the stdio buffers copied by fork; 127 marks that execv
    // itself failed.
    std::_Exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent closed its write end just above, so read returns 0 once the child and everything it
  // started close stdout.
  out_ = pipe_fds[0];
}

// A child never reaped through wait_exit is killed and reaped here, so a failed test leaves
// neither a running probe nor a zombie.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

// Returns a complete line from buffer_ first; only when none is buffered does it poll and read
// more, so one read carrying several lines serves several calls.
std::optional<std::string> ChildProcess::next_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Ends when the deadline has passed or there was never a pipe.
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    // A poll timeout or interruption loops back, where the deadline check ends the wait; the
    // timeout is the milliseconds still left.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    // 0 means end of file: a trailing piece without a newline is never returned as a line.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> ChildProcess::wait_for(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto line = next_line(deadline)) {
    // Matches the prefix plus its space, so "PAINT" does not match "PAINTED"; for the line "PAINT
    // 812.5" the result is "812.5". Lines with other prefixes are consumed and lost.
    if (line->compare(0, prefix.size() + 1, prefix + " ") == 0) return line->substr(prefix.size() + 1);
  }
  return std::nullopt;
}

void ChildProcess::signal(int number) {
  if (pid_ > 0 && !exited_) ::kill(pid_, number);
}

// waitpid has no timeout, so this polls with WNOHANG every 20 ms. A child ended by a signal gives
// 128 plus its number, e.g. 137 for SIGKILL.
int ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

}  // namespace shell_test
