// System-audio recording from a real audio server: a private pulseaudio with a
// null sink, started here with its own runtime folder and ended by its process
// id. A tone played into the sink is recorded through start_dual_recording /
// stop_dual_recording and checked with sox.

#include "platform/audio/system_audio_source.hpp"
#include "src/lib/command_table.hpp"
#include "src/recording/recorder_state.hpp"

#include <gtest/gtest.h>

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
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a command through the shell; its standard output and error together.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  // Standard error is merged in, so a failing tool's message is part of the returned text. pclose
  // gives the wait status, which is 0 only for a clean exit 0.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // If popen fails, *status is left as the caller set it.
  if (!pipe) return out;
  char chunk[512];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  const int code = ::pclose(pipe);
  if (status) *status = code;
  return out;
}

// The last line, without the warnings sox writes before it (it warns about
// every IEEE-float file without a fact chunk).
std::string last_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  // Trailing newlines and spaces are stripped first. For example, "warning\n48000\n" yields
  // "48000".
  const auto newline = s.rfind('\n');
  return newline == std::string::npos ? s : s.substr(newline + 1);
}

// A value from `sox ... stat` output, e.g. "Rough   frequency".
double stat_value(const std::string& stats, const std::string& name) {
  const auto at = stats.find(name);
  // -1 is outside every range the test expects, so a missing statistic fails the check.
  if (at == std::string::npos) return -1.0;
  // The number is parsed from just after the first colon following the name.
  return std::atof(stats.c_str() + stats.find(':', at) + 1);
}

class PulseServer {
 public:
  // The process id in the name keeps test processes running at the same time apart.
  PulseServer() : dir_(fs::temp_directory_path() / ("velmora_pulse_" + std::to_string(::getpid()))) {}
  // The destructor also runs when an assertion returns early, so the server never outlives the
  // test.
  ~PulseServer() { stop(); }

  // Starts the server and waits until it answers with the null sink as default.
  std::string start() {
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    ::chmod(dir_.c_str(), 0700);
    socket_ = (dir_ / "native").string();
    {
      std::ofstream config(dir_ / "server.pa");
      // Anonymous auth lets clients connect without a cookie. The null sink at 48000 Hz is made
      // the default, so recording and playback meet there.
      config << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_ << "\n"
             << "load-module module-null-sink sink_name=vsink rate=48000\n"
             << "set-default-sink vsink\n";
    }
    pid_ = ::fork();
    // In the child: private runtime and home folders, output into server.log, then exec.
    // _exit(127) runs only if exec fails, and it skips the destructors copied from the test
    // process.
    if (pid_ == 0) {
      ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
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
    // Polls up to 100 times, 100 ms apart, for about 10 seconds. Success needs pactl to exit 0 and
    // report vsink as the default sink.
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
      int status = 0;
      // Gives the server up to 50 × 100 ms = 5 s to exit after SIGTERM. A server still running
      // after that is killed and reaped with a blocking wait.
      for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    ::unsetenv("PULSE_SERVER");
    std::error_code ec;
    // The error_code overload does not throw, so it can run from the destructor.
    fs::remove_all(dir_, ec);
  }

  std::string log() const {
    std::ifstream in(dir_ / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

std::string call(velmora_lib::AppHandle& app, const std::string& name, const nlohmann::json& args) {
  // The promise is held by the callback through a shared pointer, so a callback that fires after
  // the 30 s timeout still has a live promise.
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  velmora_lib::Invocation invocation{
      name, args, [answer](velmora_lib::CommandResult result) {
        // Failures come back as "error: ..." text, so the caller's string comparison shows the
        // message.
        answer->set_value(result.ok() ? result.value().text : "error: " + result.error());
      }};
  velmora_lib::dispatch_command(invocation, app);
  if (future.wait_for(30s) != std::future_status::ready) return "timeout";
  return future.get();
}

TEST(PulseAudioCapture, RecordsATonePlayedIntoTheDefaultSink) {
  PulseServer server;
  const std::string failure = server.start();
  ASSERT_EQ(failure, "");
  platform::audio::reset_system_audio();  // the PulseAudio monitor source

  const std::string tone = (server.dir() / "tone.wav").string();
  int status = 0;
  const std::string made =
      run(std::string(VELMORA_SOX) + " -n -r 48000 -c 1 -b 16 " + tone + " synth 1.0 sine 1000 gain -3", &status);
  ASSERT_EQ(status, 0) << made;

  common::TaskRuntime runtime(2, 2);
  velmora_lib::AppHandle app(runtime);
  app.manage(std::make_shared<velmora_lib::recording::RecorderState>());
  const std::string mic = (server.dir() / "out" / "mic.wav").string();
  const std::string sys = (server.dir() / "out" / "sys.wav").string();
  const nlohmann::json paths = {{"micFilepath", mic}, {"sysFilepath", sys}};

  // The expected answer is a JSON string, quotes included.
  ASSERT_EQ(call(app, "start_dual_recording", paths),
            "\"Dual recording started - Mic file: " + mic + ", System file: " + sys + "\"")
      << server.log();
  // The pauses make sure the recording is already running when the tone starts, and that the
  // tone's end is captured before stopping.
  std::this_thread::sleep_for(300ms);
  const std::string played = run(std::string(VELMORA_PAPLAY) + " --device=vsink " + tone, &status);
  ASSERT_EQ(status, 0) << played;
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(call(app, "stop_dual_recording", paths),
            "\"Dual recording stopped - Mic file: " + mic + ", System file: " + sys + "\"");

  const std::string sox = VELMORA_SOX;
  // The system file is expected as 48000 Hz mono 32-bit floating point, whatever the tone file's
  // format.
  EXPECT_EQ(last_line(run(sox + " --i -r " + sys)), "48000");
  EXPECT_EQ(last_line(run(sox + " --i -c " + sys)), "1");
  EXPECT_EQ(last_line(run(sox + " --i -b " + sys)), "32");
  EXPECT_NE(run(sox + " --i -e " + sys).find("Floating Point"), std::string::npos);

  // The tone without the silence around it.
  const std::string tone_only = (server.dir() / "tone_only.wav").string();
  // Trims leading silence below 2% that lasts at least 0.01 s, reverses, trims again, and reverses
  // back. That removes the silence at both ends.
  const std::string cut =
      run(sox + " " + sys + " " + tone_only + " silence 1 0.01 2% reverse silence 1 0.01 2% reverse", &status);
  ASSERT_EQ(status, 0) << cut;
  const double duration = std::atof(run(sox + " --i -D " + tone_only).c_str());
  // The trimmed recording should last 1 s, within 0.15 s either way.
  EXPECT_NEAR(duration, 1.0, 0.15);
  const std::string stats = run(sox + " " + tone_only + " -n stat");
  // The recorded tone should be near 1000 Hz and clearly above silence in amplitude.
  EXPECT_NEAR(stat_value(stats, "Rough   frequency"), 1000.0, 50.0) << stats;
  EXPECT_GT(stat_value(stats, "Maximum amplitude"), 0.1) << stats;

  runtime.shutdown();
}

}  // namespace
