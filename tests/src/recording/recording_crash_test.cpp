// kill -9 of a recording at a chosen moment: both files stay readable by sox
// and by our reader, and the microphone file keeps every acknowledged sample
// but at most the writer's buffer (2,048 samples).

#include "tests/capture/system_audio/capture_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

struct Host {
  pid_t pid = -1;
  int to_host = -1;
  FILE* from_host = nullptr;

  // Killed and reaped, whatever the test made of it.
  ~Host() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (to_host >= 0) ::close(to_host);
    if (from_host != nullptr) std::fclose(from_host);
  }
};

Host launch(const std::string& mic, const std::string& sys, const std::string& source) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], 3);  // the acknowledgements
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDOUT_FILENO);
    ::close(in[1]);
    ::close(out[0]);
    ::setenv("VELMORA_SYSTEM_AUDIO_WAV", source.c_str(), 1);
    ::execl(RECORDING_CRASH_HOST, RECORDING_CRASH_HOST, mic.c_str(), sys.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  return {pid, in[1], ::fdopen(out[0], "r")};
}

// The host's next line: the samples acknowledged so far, or -1.
long long next_acknowledgement(Host& host) {
  unsigned long long acknowledged = 0;
  if (std::fscanf(host.from_host, "%llu", &acknowledged) != 1) return -1;
  return static_cast<long long>(acknowledged);
}

// Asks for one append and reads its acknowledgement.
long long append_one(Host& host) {
  if (::write(host.to_host, "a", 1) != 1) return -1;
  return next_acknowledgement(host);
}

// What soxi says of a file's sample count, or -1 when it cannot read it.
long long soxi_samples(const std::string& path) {
  const std::string command = "soxi -s '" + path + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  long long samples = -1;
  if (std::fscanf(pipe, "%lld", &samples) != 1) samples = -1;
  return ::pclose(pipe) == 0 ? samples : -1;
}

class RecordingCrashTest : public capture_test::CaptureTest {};

TEST_F(RecordingCrashTest, KillAtAnyMomentKeepsBothFilesReadableAndLosesAtMostTheBuffer) {
  if (std::system("command -v soxi >/dev/null 2>&1") != 0) GTEST_SKIP() << "soxi is not installed";
  capture_test::write_float_wav(source_path_, capture_test::test_signal(48000 * 4));
  struct Case {
    const char* name;
    int appends;  // of 480 samples, acknowledged before the kill
  };
  const std::vector<Case> cases = {
      {"before any append", 0},
      {"inside the first buffer", 1},
      {"just past the first buffer", 5},
      {"at 1.5 s of samples", 150},
      {"at 5 s of samples", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mic = path(std::string("crash/") + std::to_string(c.appends) + "/mic.wav");
    const std::string sys = path(std::string("crash/") + std::to_string(c.appends) + "/sys.wav");
    Host host = launch(mic, sys, source_path_);
    ASSERT_GT(host.pid, 0);
    ASSERT_NE(host.from_host, nullptr);
    long long acknowledged = next_acknowledgement(host);  // started
    ASSERT_EQ(acknowledged, 0);
    for (int i = 0; i < c.appends; ++i) acknowledged = append_one(host);
    ASSERT_EQ(acknowledged, 480LL * c.appends);
    const pid_t pid = std::exchange(host.pid, -1);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    for (const auto& file : {mic, sys}) EXPECT_GE(soxi_samples(file), 0) << file << " is not readable by sox";
    const std::vector<float> samples = capture_test::read_float_wav(mic);
    const auto kept = static_cast<long long>(std::count(samples.begin(), samples.end(), 0.5f));
    EXPECT_GE(kept + 2048, acknowledged);
    EXPECT_EQ(static_cast<long long>(samples.size()), soxi_samples(mic));
  }
}

}  // namespace
