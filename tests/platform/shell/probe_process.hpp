#pragma once
// Runs velmora_shell_probe (or any program) as a child process and reads
// its output line by line with a deadline.

#include <sys/types.h>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace shell_test {

class ChildProcess {
 public:
  // `env` entries are added to (or replace those of) this process's environment.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line that starts with `prefix` + " ", without the prefix; nullopt
  // when the child closes its output or the deadline passes first.
  std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds timeout);

  void signal(int number);
  // The exit status, or -1 when it did not end in time (it is then killed).
  int wait_exit(std::chrono::milliseconds timeout);

 private:
  std::optional<std::string> next_line(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool exited_ = false;
};

}  // namespace shell_test
