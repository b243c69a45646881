#include "src/recording/dual_recording.hpp"
#include "tests/capture/system_audio/capture_fixture.hpp"
#include "tests/src/recording/command_harness.hpp"
#include "tests/support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

using namespace recording_test;
using capture_test::test_signal;
using capture_test::without_lead_in;
using nlohmann::json;

namespace {

class DualRecordingTest : public capture_test::CaptureTest {
 protected:
  CommandHarness harness_;
  std::string mic_ = path("meeting/mic.wav");
  std::string sys_ = path("meeting/sys.wav");

  json paths(const std::string& mic, const std::string& sys) const {
    return {{"micFilepath", mic}, {"sysFilepath", sys}};
  }
  std::string started(const std::string& mic, const std::string& sys) const {
    return "ok:\"Dual recording started - Mic file: " + mic + ", System file: " + sys + "\"";
  }
  std::string stopped(const std::string& mic, const std::string& sys) const {
    return "ok:\"Dual recording stopped - Mic file: " + mic + ", System file: " + sys + "\"";
  }
  bool system_recording_filed(const std::string& sys) {
    std::lock_guard lock(harness_.state->system_mutex);
    return harness_.state->system_recordings.count(sys) != 0;
  }
};

TEST_F(DualRecordingTest, BothFilesAreCompleteWhenStopAnswers) {
  const auto signal = test_signal(24000);
  use_wav_source(signal);
  ASSERT_EQ(harness_.call("initialize_audio_file", {{"filepath", mic_}}),
            "ok:\"Initialized audio file: " + mic_ + "\"");  // the page opens the file first
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  ASSERT_EQ(harness_.call("append_audio_data", {{"filepath", mic_}, {"audioData", floats_json({0.5f, -0.5f})}}),
            "ok:null");
  ASSERT_TRUE(wait_source_end());
  ASSERT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys_)), stopped(mic_, sys_));
  // No waiting: the system-audio header is already complete.
  const Bytes sys_file = read_file(sys_);
  EXPECT_EQ(le32_at(sys_file, 64), sys_file.size() - 68);
  EXPECT_EQ(without_lead_in(capture_test::read_float_wav(sys_)), signal);
  EXPECT_EQ(without_lead_in(capture_test::read_float_wav(mic_)), (std::vector<float>{0.5f, -0.5f}));
  EXPECT_FALSE(system_recording_filed(sys_));
}

// The page opens its microphone only after the start answers: the microphone
// file still counts from the start, as the system-audio file does.
TEST_F(DualRecordingTest, MicrophoneFileCountsFromTheStart) {
  use_wav_source(test_signal(48000), {.paced = true});
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const auto before_start = Clock::now();
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  const auto after_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the microphone opening
  const std::vector<float> buffer(2048, 0.5f);
  const auto before_append = Clock::now();
  ASSERT_EQ(harness_.call("append_audio_data", {{"filepath", mic_}, {"audioData", floats_json(buffer)}}), "ok:null");
  const auto after_append = Clock::now();
  // A page's next buffer comes a buffer's length later.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(harness_.call("append_audio_data", {{"filepath", mic_}, {"audioData", floats_json(buffer)}}), "ok:null");
  ASSERT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys_)), stopped(mic_, sys_));

  const std::vector<float> mic = capture_test::read_float_wav(mic_);
  const std::vector<float> sound = without_lead_in(mic);
  EXPECT_EQ(sound, std::vector<float>(4096, 0.5f));  // later appends follow unpadded
  // The first buffer's samples were captured just before it came; the
  // silence is whole buffers, to the nearest.
  EXPECT_EQ(mic.size() % 2048, 0u);
  const double lead = static_cast<double>(mic.size() - sound.size()) / 48000.0;
  EXPECT_GE(lead, seconds(before_append - after_start) - 3072.0 / 48000.0);
  EXPECT_LE(lead, seconds(after_append - before_start) + 1024.0 / 48000.0);
}

// The first buffer reaches the native side late and was held up on the page
// too; its stamps, and the next buffer's, tell when it was captured.
TEST_F(DualRecordingTest, MicrophoneFileIsPlacedByTheBufferLeastHeldUp) {
  use_wav_source(test_signal(48000), {.paced = true});
  using namespace std::chrono;
  const auto epoch_ms = [](system_clock::time_point t) {
    return duration<double, std::milli>(t.time_since_epoch()).count();
  };
  const double buffer_ms = 2048 / 48.0;
  const auto before_start = system_clock::now();
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  const auto after_start = system_clock::now();
  std::this_thread::sleep_for(milliseconds(400));
  // Captured from 200 ms after the start: the first buffer came 100 ms late
  // to the page, the second at once.
  const double captured = epoch_ms(after_start) + 200.0;
  const std::vector<std::pair<float, double>> buffers = {{0.25f, captured + 100.0}, {0.5f, captured + buffer_ms}};
  for (const auto& [value, stamp] : buffers)
    ASSERT_EQ(harness_.call("append_audio_data", {{"filepath", mic_},
                                                  {"audioData", floats_json(std::vector<float>(2048, value))},
                                                  {"capturedAt", stamp}}),
              "ok:null");
  ASSERT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys_)), stopped(mic_, sys_));

  const std::vector<float> mic = capture_test::read_float_wav(mic_);
  ASSERT_GE(mic.size(), 4096u);
  const std::vector<float> sound(mic.end() - 4096, mic.end());
  std::vector<float> expected(2048, 0.25f);
  expected.insert(expected.end(), 2048, 0.5f);
  EXPECT_EQ(sound, expected);
  // 200 ms from the start, to the nearest whole buffer, whenever in the call the start was taken.
  const auto buffers_from = [&](system_clock::time_point start) {
    return static_cast<std::size_t>((captured - epoch_ms(start)) / buffer_ms + 0.5) * 2048;
  };
  const std::size_t lead = mic.size() - 4096;
  EXPECT_GE(lead, buffers_from(after_start));
  EXPECT_LE(lead, buffers_from(before_start));
}

// A busy page skips buffers: the file keeps their time as silence, so what
// follows stays on the clock.
TEST_F(DualRecordingTest, MicrophoneBuffersLostOnTheWayBecomeSilence) {
  use_wav_source(test_signal(48000), {.paced = true});
  using namespace std::chrono;
  const auto epoch_ms = [](system_clock::time_point t) {
    return duration<double, std::milli>(t.time_since_epoch()).count();
  };
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  const double first = epoch_ms(system_clock::now()) + 100.0;
  std::this_thread::sleep_for(milliseconds(3500));        // every stamp below is in the past
  constexpr int kSent = 70, kLost = 10, kLostAfter = 55;  // the loss comes after the held start
  for (int i = 0; i < kSent; ++i) {
    const int position = i < kLostAfter ? i : i + kLost;
    ASSERT_EQ(harness_.call("append_audio_data", {{"filepath", mic_},
                                                  {"audioData", floats_json(std::vector<float>(2048, 0.25f))},
                                                  {"capturedAt", first + position * 2048 / 48.0}}),
              "ok:null");
  }
  ASSERT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys_)), stopped(mic_, sys_));

  const std::vector<float> mic = capture_test::read_float_wav(mic_);
  const auto sound = std::find(mic.begin(), mic.end(), 0.25f);
  ASSERT_NE(sound, mic.end());
  EXPECT_EQ(static_cast<std::size_t>(std::count(mic.begin(), mic.end(), 0.25f)), kSent * 2048u);
  EXPECT_EQ(static_cast<std::size_t>(mic.end() - sound), (kSent + kLost) * 2048u);
}

TEST_F(DualRecordingTest, MicrophoneFileOpenedAloneHoldsOnlyWhatIsAppended) {
  ASSERT_EQ(harness_.call("initialize_audio_file", {{"filepath", mic_}}),
            "ok:\"Initialized audio file: " + mic_ + "\"");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(harness_.call("append_audio_data", {{"filepath", mic_}, {"audioData", floats_json({0.5f})}}), "ok:null");
  ASSERT_EQ(harness_.call("finalize_audio_file", {{"filepath", mic_}}),
            "ok:\"Audio saved successfully: " + mic_ + "\"");
  EXPECT_EQ(capture_test::read_float_wav(mic_), std::vector<float>{0.5f});
}

TEST_F(DualRecordingTest, StopWithoutASystemRecordingStillClosesTheMicrophoneFile) {
  ASSERT_EQ(harness_.call("initialize_audio_file", {{"filepath", mic_}}),
            "ok:\"Initialized audio file: " + mic_ + "\"");
  EXPECT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys_)), stopped(mic_, sys_));
  EXPECT_EQ(std::filesystem::file_size(mic_), 68u);
}

TEST_F(DualRecordingTest, StopWithoutAMicrophoneWriterFailsButStopsTheSystemRecording) {
  use_wav_source(test_signal(4800));
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  ASSERT_EQ(harness_.call("finalize_audio_file", {{"filepath", mic_}}),
            "ok:\"Audio saved successfully: " + mic_ + "\"");
  EXPECT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys_)), "err:No active recording found for file: " + mic_);
  EXPECT_FALSE(system_recording_filed(sys_));
  const Bytes sys_file = read_file(sys_);
  EXPECT_EQ(le32_at(sys_file, 4), sys_file.size() - 8);
}

TEST_F(DualRecordingTest, FailedStartOfEitherHalfFailsTheCommandAndClosesTheMicrophoneFile) {
  std::ofstream(path("plain")) << "x";
  struct Case {
    const char* name;
    platform::audio::FaultConfig faults;
    std::string sys;
    std::string answer;
  };
  std::vector<Case> cases(3);
  cases[0] = {
      "device cannot start",
      {},
      sys_,
      "err:Failed to start system audio recording: Failed to start the audio device: status 'flt!' (1718383649)"};
  cases[0].faults.device_start = true;
  cases[1] = {
      "no tap",
      {},
      sys_,
      "err:Failed to start system audio recording: Failed to create the process tap: status 'flt!' (1718383649)"};
  cases[1].faults.create_tap = true;
  cases[2] = {"folder", {}, path("plain/sys.wav"), "err:Failed to create directory: Not a directory"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_wav_source(test_signal(480), {.faults = c.faults});
    test_support::LogCapture log;
    EXPECT_EQ(harness_.call("start_dual_recording", paths(mic_, c.sys)), c.answer);
    const std::string errors = log.err();
    if (c.sys == sys_) {
      EXPECT_NE(errors.find(c.answer.substr(4) + "\n"), std::string::npos) << errors;
    }
    EXPECT_EQ(std::filesystem::file_size(mic_), 68u);  // finalised, not left open
    EXPECT_EQ(harness_.call("append_audio_data", {{"filepath", mic_}, {"audioData", {0, 0, 0, 0}}}),
              "err:No active recording found for file: " + mic_);
    EXPECT_FALSE(system_recording_filed(c.sys));
  }
}

TEST_F(DualRecordingTest, SecondStartOnARecordingPathStopsTheFirstBeforeStarting) {
  use_wav_source(test_signal(4800));
  const std::string mic2 = path("meeting/mic2.wav");
  test_support::LogCapture log;
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic2, sys_)), started(mic2, sys_));
  ASSERT_EQ(harness_.call("stop_dual_recording", paths(mic2, sys_)), stopped(mic2, sys_));
  const std::string out = log.out();
  const auto first_stopped = out.find("⏹️ System audio recording stopped for file: " + sys_);
  const auto second_started = out.rfind("Started recording to: " + sys_);
  ASSERT_NE(first_stopped, std::string::npos) << out;
  EXPECT_LT(first_stopped, second_started) << out;
  EXPECT_NE(out.find("📡 Received stop signal for system audio recording: " + sys_), std::string::npos);
  const Bytes sys_file = read_file(sys_);
  EXPECT_EQ(le32_at(sys_file, 64), sys_file.size() - 68);
  EXPECT_EQ(harness_.call("finalize_audio_file", {{"filepath", mic_}}),
            "ok:\"Audio saved successfully: " + mic_ + "\"");
}

TEST_F(DualRecordingTest, ShutdownFinalisesEveryOpenFile) {
  use_wav_source(test_signal(48000 * 20), {.paced = true});
  const std::string other_mic = path("other/mic.wav");
  ASSERT_EQ(harness_.call("initialize_audio_file", {{"filepath", other_mic}}),
            "ok:\"Initialized audio file: " + other_mic + "\"");
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  ASSERT_EQ(harness_.call("append_audio_data", {{"filepath", mic_}, {"audioData", floats_json({0.25f})}}), "ok:null");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  velmora_lib::recording::shutdown_recordings(*harness_.state);
  EXPECT_EQ(without_lead_in(capture_test::read_float_wav(mic_)), std::vector<float>{0.25f});
  EXPECT_EQ(std::filesystem::file_size(other_mic), 68u);
  const Bytes sys_file = read_file(sys_);
  ASSERT_GT(sys_file.size(), 68u);
  EXPECT_EQ(le32_at(sys_file, 64), sys_file.size() - 68);
  EXPECT_TRUE(harness_.state->open_writers.empty());
  EXPECT_FALSE(system_recording_filed(sys_));
}

TEST_F(DualRecordingTest, ArgumentsAreCheckedBeforeAnythingStarts) {
  struct Case {
    const char* command;
    json args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"start_dual_recording",
       {{"micFilepath", mic_}},
       "err:invalid args `sysFilepath` for command `start_dual_recording`: missing required key sysFilepath"},
      {"start_dual_recording",
       {{"micFilepath", 1}, {"sysFilepath", sys_}},
       "err:invalid args `micFilepath` for command `start_dual_recording`: invalid type: number, expected a string"},
      {"stop_dual_recording",
       {{"micFilepath", mic_}, {"sysFilepath", nullptr}},
       "err:invalid args `sysFilepath` for command `stop_dual_recording`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(harness_.call(c.command, c.args), c.answer);
  EXPECT_FALSE(std::filesystem::exists(mic_));
}

TEST_F(DualRecordingTest, StopThatOutlastsItsWaitIsAnErrorNamingTheFile) {
  platform::audio::FaultConfig hung;
  hung.stop_delay = std::chrono::milliseconds(1500);
  use_wav_source(test_signal(4800), {.faults = hung});
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  auto stopped =
      velmora_lib::recording::stop_system_audio_recording(*harness_.state, sys_, std::chrono::milliseconds(200));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "System audio file was not finalized within 200 ms: " + sys_);
  // The recording still finishes on its own afterwards: its watcher says when.
  std::vector<std::shared_future<common::Status>> watched;
  {
    std::lock_guard lock(harness_.state->system_mutex);
    for (const auto& watcher : harness_.state->watchers) watched.push_back(watcher.finished);
  }
  ASSERT_EQ(watched.size(), 1u);
  ASSERT_EQ(watched[0].wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(platform::audio::live_audio_objects(), 0u);
  EXPECT_EQ(harness_.call("finalize_audio_file", {{"filepath", mic_}}),
            "ok:\"Audio saved successfully: " + mic_ + "\"");
}

// Every way a system-audio recording can end without a plain stop: its file
// is complete and its device gone as soon as the state holding it is.
TEST_F(DualRecordingTest, SystemRecordingIsFinishedByTheTimeItsStateIsGone) {
  namespace rec = velmora_lib::recording;
  struct Case {
    const char* name;
    std::function<void(rec::RecorderState&, const std::string&)> meanwhile;
  };
  const std::vector<Case> cases = {
      {"never stopped", [](rec::RecorderState&, const std::string&) {}},
      {"stopped twice",
       [](rec::RecorderState& state, const std::string& sys) {
         for (int i = 0; i < 2; ++i) {
           auto stopped = rec::stop_system_audio_recording(state, sys);
           ASSERT_TRUE(stopped);
           EXPECT_EQ(stopped.value(), "System audio recording stopped for file: " + sys);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto signal = test_signal(24000);
    use_wav_source(signal);
    {
      rec::RecorderState state;
      ASSERT_TRUE(rec::start_system_audio_recording(state, sys_));
      ASSERT_TRUE(wait_source_end());
      c.meanwhile(state, sys_);
    }
    EXPECT_EQ(platform::audio::live_audio_objects(), 0u);
    EXPECT_EQ(without_lead_in(capture_test::read_float_wav(sys_)), signal);
    platform::audio::reset_system_audio();
  }
}

// A stop that comes while the start is still opening the device either stops
// that recording or finds none; either way nothing is left running.
TEST_F(DualRecordingTest, StopDuringStartLeavesNothingRunning) {
  namespace rec = velmora_lib::recording;
  use_wav_source(test_signal(4800));
  {
    rec::RecorderState state;
    std::promise<void> starting;
    std::jthread starter([&] {
      starting.set_value();
      EXPECT_TRUE(rec::start_system_audio_recording(state, sys_));
    });
    starting.get_future().wait();
    EXPECT_TRUE(rec::stop_system_audio_recording(state, sys_));
  }
  EXPECT_EQ(platform::audio::live_audio_objects(), 0u);
  const Bytes sys_file = read_file(sys_);
  ASSERT_GE(sys_file.size(), 68u);
  EXPECT_EQ(le32_at(sys_file, 64), sys_file.size() - 68);
}

}  // namespace
