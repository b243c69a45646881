#pragma once
// A private PulseAudio server for tests: started with its own runtime folder
// and a null sink "vsink" as the default, reached through PULSE_SERVER, and
// killed, frozen or ended by its process id. Also runs shell commands.

#include "tests/support/temp_folder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace pulse_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a command through the shell; its standard output and error together.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char chunk[512];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  const int code = ::pclose(pipe);
  if (status) *status = code;
  return out;
}

// The last line, without the warnings sox writes before it (it warns about
// every IEEE-float file without a fact chunk).
inline std::string last_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  const auto newline = s.rfind('\n');
  return newline == std::string::npos ? s : s.substr(newline + 1);
}

// A value from `sox ... stat` output, e.g. "Rough   frequency".
inline double stat_value(const std::string& stats, const std::string& name) {
  const auto at = stats.find(name);
  if (at == std::string::npos) return -1.0;
  return std::atof(stats.c_str() + stats.find(':', at) + 1);
}

class PulseServer {
 public:
  ~PulseServer() { stop(); }

  // Starts the server and waits until it answers with the null sink as default.
  std::string start() {
    fs::create_directories(dir_ / "home");
    ::chmod(dir_.path().c_str(), 0700);
    socket_ = (dir_ / "native").string();
    {
      std::ofstream config(dir_ / "server.pa");
      config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_ << "\n"
             << "load-module module-null-sink sink_name=vsink rate=48000\n"
             << "set-default-sink vsink\n";
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
      ::setenv("HOME", (dir_ / "home").c_str(), 1);
      const int log = ::open((dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, 1);
      ::dup2(log, 2);
      const std::string config = (dir_ / "server.pa").string();
      ::execlp(VELMORA_PULSEAUDIO, "pulseaudio", "-n", "-F", config.c_str(), "--daemonize=no", "--exit-idle-time=-1",
               "--disallow-exit", "--use-pid-file=no", "--disable-shm=yes", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) return "fork failed";
    ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      const std::string info = run(std::string(VELMORA_PACTL) + " info", &status);
      if (status == 0 && info.find("Default Sink: vsink") != std::string::npos) return "";
      std::this_thread::sleep_for(100ms);
    }
    return "pulseaudio did not come up:\n" + log();
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::kill(pid_, SIGCONT);  // a frozen server takes its SIGTERM once it runs
      int status = 0;
      for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    ::unsetenv("PULSE_SERVER");
  }

  // As a crash ends it: the socket file stays behind.
  void kill_hard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void freeze() const { ::kill(pid_, SIGSTOP); }
  void thaw() const { ::kill(pid_, SIGCONT); }

  std::string log() const {
    std::ifstream in(dir_ / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  test_support::TempFolder dir_{"pulse"};
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace pulse_test
