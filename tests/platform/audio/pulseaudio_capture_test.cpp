// System-audio recording from a real audio server: a private pulseaudio with a
// null sink, started here with its own runtime folder and ended by its process
// id. Tones played into the idle sink at known times are recorded through
// start_dual_recording / stop_dual_recording and found in the file at those
// times; a recording whose process is killed stays readable by sox.

#include "common/wav_reader.hpp"
#include "platform/audio/system_audio_source.hpp"
#include "src/lib/command_table.hpp"
#include "src/recording/recorder_state.hpp"
#include "tests/platform/audio/pulse_server.hpp"

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pulse_test::last_line;
using pulse_test::PulseServer;
using pulse_test::run;
using pulse_test::stat_value;

std::string call(commands::AppHandle& app, const std::string& name, const nlohmann::json& args) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  commands::Invocation invocation{name, args, [answer](commands::CommandResult result) {
                                    answer->set_value(result.ok() ? result.value().text : "error: " + result.error());
                                  }};
  velmora_lib::dispatch_command(invocation, app);
  if (future.wait_for(30s) != std::future_status::ready) return "timeout";
  return future.get();
}

using Clock = std::chrono::steady_clock;

struct Tone {
  double at;  // seconds after the start
  double length;
};

// Plays tones into the sink at set times after `origin`, silence between.
// Samples are written ahead through a short buffer; once the stream plays,
// its latency says when each written sample is heard, and from then on the
// tones are written. A tone whose start came before that starts late. A
// player kept from running lets the sink run dry, and what follows plays
// later than written for: each tone's start is timed by the stream's latency
// as its first samples are written, and heard() tells when each one did start.
class TonePlayer {
 public:
  TonePlayer(Clock::time_point origin, std::vector<Tone> tones)
      : origin_(origin), tones_(std::move(tones)), heard_(tones_.size(), -1.0), thread_([this] { run(); }) {}
  ~TonePlayer() { stop(); }

  std::string stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return error_;
  }
  // Seconds after the origin at which each tone started to play; -1 if never.
  const std::vector<double>& heard() const { return heard_; }

 private:
  static constexpr std::uint32_t kRate = 48000;

  std::optional<std::size_t> tone_at(double t) const {
    for (std::size_t i = 0; i < tones_.size(); ++i)
      if (t >= tones_[i].at && t < tones_[i].at + tones_[i].length) return i;
    return std::nullopt;
  }

  static std::chrono::nanoseconds at_rate(std::uint64_t frames) {
    return std::chrono::nanoseconds(frames * 1'000'000'000ull / kRate);
  }

  void run() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    const pa_buffer_attr attr{static_cast<std::uint32_t>(-1), kRate / 10 * 4, static_cast<std::uint32_t>(-1),
                              static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
    int error = 0;
    pa_simple* out =
        pa_simple_new(nullptr, "velmora-test", PA_STREAM_PLAYBACK, "vsink", "tones", &spec, nullptr, &attr, &error);
    if (!out) {
      error_ = std::string("cannot play into the sink: ") + pa_strerror(error);
      return;
    }
    std::vector<float> chunk(kRate / 100);
    std::uint64_t written = 0;
    std::optional<Clock::time_point> first_played;  // when sample 0 would be heard, had the sink never run dry
    std::vector<bool> begun(tones_.size(), false);
    while (!stopping_) {
      std::optional<std::pair<std::size_t, std::size_t>> beginning;  // a tone and its first sample in the chunk
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = 0.0f;
        if (!first_played) continue;
        const double t = std::chrono::duration<double>(*first_played + at_rate(written + i) - origin_).count();
        const auto tone = tone_at(t);
        if (!tone) continue;
        chunk[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * t));
        if (!begun[*tone]) beginning = {*tone, i};
        begun[*tone] = true;
      }
      if (pa_simple_write(out, chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
        error_ = std::string("writing to the sink failed: ") + pa_strerror(error);
        break;
      }
      written += chunk.size();
      if (beginning || (!first_played && written >= kRate / 5)) {  // past the stream's start
        const pa_usec_t latency = pa_simple_get_latency(out, &error);
        // When the last sample written will be heard.
        const Clock::time_point last_heard = Clock::now() + std::chrono::microseconds(latency);
        if (!first_played) first_played = last_heard - at_rate(written);
        if (beginning)
          heard_[beginning->first] =
              std::chrono::duration<double>(last_heard - at_rate(chunk.size() - beginning->second) - origin_).count();
      }
    }
    pa_simple_free(out);
  }

  Clock::time_point origin_;
  std::vector<Tone> tones_;
  std::vector<double> heard_;
  std::atomic<bool> stopping_{false};
  std::string error_;
  std::thread thread_;
};

std::vector<float> read_samples(const std::string& path) {
  auto reader = common::wav::WavReader::open(path);
  if (!reader) return {};
  auto samples = reader->read_f32();
  return samples ? *samples : std::vector<float>{};
}

// Seconds from the start of the file to the first loud sample after `from`.
double onset(const std::vector<float>& samples, double from) {
  for (auto i = static_cast<std::size_t>(from * 48000); i < samples.size(); ++i)
    if (std::fabs(samples[i]) > 0.05f) return static_cast<double>(i) / 48000.0;
  return -1.0;
}

TEST(PulseAudioCapture, TonesLieAtTheirTimeSinceStartAndTheFileLastsTheRecording) {
  PulseServer server;
  const std::string failure = server.start();
  ASSERT_EQ(failure, "");
  platform::audio::reset_system_audio();  // the PulseAudio monitor source

  common::TaskRuntime runtime(2, 2);
  commands::AppHandle app(runtime);
  app.manage(std::make_shared<velmora_lib::recording::RecorderState>());
  const std::string mic = (server.dir() / "out" / "mic.wav").string();
  const std::string sys = (server.dir() / "out" / "sys.wav").string();
  const nlohmann::json paths = {{"micFilepath", mic}, {"sysFilepath", sys}};

  // The sink is idle until the player opens, after the start.
  const Clock::time_point started = Clock::now();
  ASSERT_EQ(call(app, "start_dual_recording", paths),
            "\"Dual recording started - Mic file: " + mic + ", System file: " + sys + "\"")
      << server.log();
  TonePlayer player(started, {{1.0, 3.0}, {15.0, 0.5}});
  std::this_thread::sleep_until(started + 20s);
  const Clock::time_point stopping = Clock::now();
  ASSERT_EQ(call(app, "stop_dual_recording", paths),
            "\"Dual recording stopped - Mic file: " + mic + ", System file: " + sys + "\"");
  ASSERT_EQ(player.stop(), "");

  const std::string sox = VELMORA_SOX;
  EXPECT_EQ(last_line(run(sox + " --i -r " + sys)), "48000");
  EXPECT_EQ(last_line(run(sox + " --i -c " + sys)), "1");
  EXPECT_EQ(last_line(run(sox + " --i -b " + sys)), "32");
  EXPECT_NE(run(sox + " --i -e " + sys).find("Floating Point"), std::string::npos);

  const std::vector<float> samples = read_samples(sys);
  ASSERT_GT(player.heard()[0], 0.0);
  EXPECT_NEAR(onset(samples, 0.0), player.heard()[0], 0.03);
  EXPECT_NEAR(onset(samples, 5.0), player.heard()[1], 0.03);
  EXPECT_NEAR(static_cast<double>(samples.size()) / 48000.0, std::chrono::duration<double>(stopping - started).count(),
              0.05);
  const std::string stats = run(sox + " " + sys + " -n trim " + std::to_string(player.heard()[1] + 0.1) + " 0.3 stat");
  EXPECT_NEAR(stat_value(stats, "Rough   frequency"), 1000.0, 50.0) << stats;
  EXPECT_GT(stat_value(stats, "Maximum amplitude"), 0.1) << stats;

  runtime.shutdown();
}

// The recording process that FilesOfAKilledRecordingAreReadInFull kills: this
// binary run again with the folder in the environment, so libpulse starts
// fresh in it. It records into both files and says so on descriptor 3.
TEST(PulseAudioCapture, RecordingProcessToBeKilled) {
  const char* folder = std::getenv("VELMORA_KILLED_RECORDING_DIR");
  if (!folder) GTEST_SKIP() << "run by FilesOfAKilledRecordingAreReadInFull";
  platform::audio::reset_system_audio();
  common::TaskRuntime runtime(2, 2);
  commands::AppHandle app(runtime);
  app.manage(std::make_shared<velmora_lib::recording::RecorderState>());
  const std::string mic = std::string(folder) + "/mic.wav";
  const std::string sys = std::string(folder) + "/sys.wav";
  ASSERT_EQ(call(app, "start_dual_recording", {{"micFilepath", mic}, {"sysFilepath", sys}}),
            "\"Dual recording started - Mic file: " + mic + ", System file: " + sys + "\"");
  const nlohmann::json chunk = {{"filepath", mic}, {"audioData", std::vector<int>(8192, 0x3e)}};
  for (int i = 0; i < 50; ++i) ASSERT_EQ(call(app, "append_audio_data", chunk), "null");
  std::this_thread::sleep_for(2s);  // system audio flowing into its file
  const char ready = 1;
  ASSERT_EQ(::write(3, &ready, 1), 1);
  for (;;) ::pause();
}

// A process killed while it records: standard tools read what reached the
// disk from both files.
TEST(PulseAudioCapture, FilesOfAKilledRecordingAreReadInFull) {
  PulseServer server;
  ASSERT_EQ(server.start(), "");
  const fs::path folder = server.dir() / "out";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(ready[1], 3);
    ::setenv("VELMORA_KILLED_RECORDING_DIR", folder.c_str(), 1);
    ::execl("/proc/self/exe", "pulseaudio_capture_test", "--gtest_filter=PulseAudioCapture.RecordingProcessToBeKilled",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  pollfd wait_ready{ready[0], POLLIN, 0};
  char got = 0;
  const ssize_t n = ::poll(&wait_ready, 1, 60'000) == 1 ? ::read(ready[0], &got, 1) : 0;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ASSERT_EQ(n, 1) << "the recording process did not get going";

  const std::string sox = VELMORA_SOX;
  for (const fs::path& file : {folder / "mic.wav", folder / "sys.wav"}) {
    SCOPED_TRACE(file);
    const auto size = fs::file_size(file);
    ASSERT_GT(size, 68u);
    EXPECT_EQ(last_line(run(sox + " --i -s " + file.string())), std::to_string((size - 68) / 4));
  }
  EXPECT_GE((fs::file_size(folder / "mic.wav") - 68) / 4, 49u * 2048u);  // all but the last buffer's worth
}

}  // namespace
