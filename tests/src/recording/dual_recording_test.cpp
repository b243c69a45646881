#include "src/recording/dual_recording.hpp"
#include "src/recording/microphone_recording.hpp"
#include "tests/capture/system_audio/capture_fixture.hpp"
#include "tests/src/recording/command_harness.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/small_disk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
  use_wav_source(test_signal(4800));
  harness_.use_test_clock();
  using namespace std::chrono_literals;
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  harness_.clock->advance(300ms);  // the microphone opening
  const std::vector<float> buffer(2048, 0.5f);
  ASSERT_EQ(harness_.call("append_audio_data", {{"filepath", mic_}, {"audioData", floats_json(buffer)}}), "ok:null");
  harness_.clock->advance(std::chrono::nanoseconds(2048 * 1'000'000'000LL / 48000));
  ASSERT_EQ(harness_.call("append_audio_data", {{"filepath", mic_}, {"audioData", floats_json(buffer)}}), "ok:null");
  ASSERT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys_)), stopped(mic_, sys_));

  const std::vector<float> mic = capture_test::read_float_wav(mic_);
  const std::vector<float> sound = without_lead_in(mic);
  EXPECT_EQ(sound, std::vector<float>(4096, 0.5f));  // later appends follow unpadded
  // Without a stamp, the first buffer was captured just before it came.
  EXPECT_EQ(mic.size() - sound.size(), 14400u - 2048u);
}

// The lead-in comes from the first buffer's capture stamp, to the frame; the
// buffers after it go in as they came, whatever their stamps say.
TEST_F(DualRecordingTest, MicrophoneLeadInComesFromTheFirstCaptureStamp) {
  use_wav_source(test_signal(4800));
  harness_.use_test_clock();
  using namespace std::chrono;
  const auto epoch_ms = [](system_clock::time_point t) {
    return duration<double, std::milli>(t.time_since_epoch()).count();
  };
  const double start_ms = epoch_ms(harness_.clock->now().wall);
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  // Captured 200 ms after the start; the call came 200 ms later still.
  harness_.clock->advance(400ms);
  const std::vector<std::pair<float, double>> buffers = {
      {0.25f, start_ms + 200.0}, {0.5f, start_ms + 300.0}, {0.75f, start_ms + 1000.0}};
  for (const auto& [value, stamp] : buffers)
    ASSERT_EQ(harness_.call("append_audio_data", {{"filepath", mic_},
                                                  {"audioData", floats_json(std::vector<float>(2048, value))},
                                                  {"capturedAt", stamp}}),
              "ok:null");
  ASSERT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys_)), stopped(mic_, sys_));

  std::vector<float> expected(9600, 0.0f);
  for (const auto& [value, stamp] : buffers) expected.insert(expected.end(), 2048, value);
  EXPECT_EQ(capture_test::read_float_wav(mic_), expected);
}

// A first buffer that comes hours after the start needs more silence than
// the header can describe: it is refused whole, nothing of it written.
TEST_F(DualRecordingTest, LeadInPastTheHeaderLimitIsRefusedWhole) {
  use_wav_source(test_signal(4800));
  harness_.use_test_clock();
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  harness_.clock->advance(std::chrono::hours(7));
  EXPECT_EQ(harness_.call("append_audio_data", {{"filepath", mic_}, {"audioData", floats_json({0.5f})}}),
            std::string("err:Failed to write sample: ") + common::wav::kSizeLimitMessage);
  EXPECT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys_)), stopped(mic_, sys_));
  EXPECT_EQ(std::filesystem::file_size(mic_), 68u);
}

// A page whose script thread falls 0.4 s behind for 3 s stamps its buffers
// late: every buffer arrived, so none of that time becomes silence.
TEST_F(DualRecordingTest, LateStampsGetNoSilenceMadeUp) {
  use_wav_source(test_signal(4800));
  harness_.use_test_clock();
  using namespace std::chrono;
  const auto epoch_ms = [](system_clock::time_point t) {
    return duration<double, std::milli>(t.time_since_epoch()).count();
  };
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  const auto buffer = nanoseconds(2048 * 1'000'000'000LL / 48000);
  constexpr int kBuffers = 140;
  // Buffer i is captured at i buffers after the start and handled a buffer
  // later, 0.4 s later still from buffer 20 for 3 s; the backlog then goes at once.
  nanoseconds arrived{0};
  for (int i = 0; i < kBuffers; ++i) {
    const nanoseconds behind = (i >= 20 && i < 90) ? nanoseconds(400ms) : nanoseconds(0);
    const nanoseconds handled = std::max(arrived, buffer * (i + 1) + behind);
    harness_.clock->advance(handled - arrived);
    arrived = handled;
    const double stamp = epoch_ms(harness_.clock->now().wall) - 2048 / 48.0;  // at handling, less its length
    ASSERT_EQ(harness_.call("append_audio_data", {{"filepath", mic_},
                                                  {"audioData", floats_json(std::vector<float>(2048, 0.25f))},
                                                  {"capturedAt", stamp}}),
              "ok:null");
  }
  ASSERT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys_)), stopped(mic_, sys_));

  const std::vector<float> mic = capture_test::read_float_wav(mic_);
  const std::vector<float> sound = without_lead_in(mic);
  EXPECT_EQ(sound, std::vector<float>(kBuffers * 2048u, 0.25f));
}

TEST_F(DualRecordingTest, MicrophoneFileOpenedAloneHoldsOnlyWhatIsAppended) {
  ASSERT_EQ(harness_.call("initialize_audio_file", {{"filepath", mic_}}),
            "ok:\"Initialized audio file: " + mic_ + "\"");
  harness_.use_test_clock();
  harness_.clock->advance(std::chrono::milliseconds(100));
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
  use_wav_source(test_signal(4800));
  const std::string other_mic = path("other/mic.wav");
  ASSERT_EQ(harness_.call("initialize_audio_file", {{"filepath", other_mic}}),
            "ok:\"Initialized audio file: " + other_mic + "\"");
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  ASSERT_EQ(harness_.call("append_audio_data", {{"filepath", mic_}, {"audioData", floats_json({0.25f})}}), "ok:null");
  ASSERT_TRUE(wait_source_end());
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

// Appends of whole page buffers: the buffer goes to the disk on every append.
class MicrophoneFaultTest : public DualRecordingTest {};

// A microphone write that fails ends the recording at once on both sides; the
// stop still answers, with the fault, and what reached the disk is kept.
TEST_F(MicrophoneFaultTest, FirstFailedAppendStopsBothSidesAndTheStopSaysWhy) {
  test_support::SmallDisk disk(96 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Case {
    const char* name;
    std::string mic;
    std::function<void(const std::string& mic)> fault;  // before the appends that meet it
    std::string message;
  };
  const std::vector<Case> cases = {
      {"disk full", (disk / "meeting/mic.wav").string(), [](const std::string&) {},
       "Failed to write sample: No space left on device"},
      {"folder removed", path("removed/mic.wav"),
       [](const std::string& mic) { std::filesystem::remove_all(std::filesystem::path(mic).parent_path()); },
       std::string("Failed to write sample: ") + common::kUnlinkedMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_wav_source(test_signal(4800));
    ASSERT_EQ(harness_.call("start_dual_recording", paths(c.mic, sys_)), started(c.mic, sys_));
    const json page = floats_json(std::vector<float>(2048, 0.25f));
    const json append = {{"filepath", c.mic}, {"audioData", page}};
    ASSERT_EQ(harness_.call("append_audio_data", append), "ok:null");
    c.fault(c.mic);
    std::string answer;
    int appended = 1;
    while (appended < 100 && (answer = harness_.call("append_audio_data", append)) == "ok:null") ++appended;
    ASSERT_EQ(answer, "err:" + c.message);
    // Stopped already: the page heard at once, and the system side is finished.
    const json event = {{"source", "microphone"}, {"file_path", c.mic}, {"message", c.message}, {"stopped", true}};
    const auto events = harness_.events_sent();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].substr(0, events[0].find(' ')), "recording-fault");
    EXPECT_EQ(json::parse(events[0].substr(events[0].find(' ') + 1)), event);
    EXPECT_FALSE(system_recording_filed(sys_));
    const Bytes sys_file = read_file(sys_);
    EXPECT_EQ(le32_at(sys_file, 64), sys_file.size() - 68);
    // Later appends fail alike; the stop succeeds and names the fault.
    EXPECT_EQ(harness_.call("append_audio_data", append), "err:" + c.message);
    const std::string stop = harness_.call("stop_dual_recording", paths(c.mic, sys_));
    const std::string usual = stopped(c.mic, sys_);
    EXPECT_EQ(stop.substr(0, usual.size() - 1), usual.substr(0, usual.size() - 1)) << stop;
    EXPECT_NE(stop.find("\\n⚠️ " + c.message), std::string::npos) << stop;
    if (std::filesystem::exists(c.mic)) {
      const Bytes mic_file = read_file(c.mic);
      EXPECT_EQ(le32_at(mic_file, 64), mic_file.size() - 68);
      EXPECT_GE(without_lead_in(capture_test::read_float_wav(c.mic)).size(), (appended - 1) * 2048u);
    }
    harness_.events.clear();
    platform::audio::reset_system_audio();
  }
}

// The system side fails for good: it closes the microphone side through the
// state, and the page's later appends and the stop hear of it.
TEST_F(MicrophoneFaultTest, SystemSideFaultClosesTheMicrophoneFileAndIsNamedAtStop) {
  namespace rec = velmora_lib::recording;
  use_wav_source(test_signal(4800));
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  const json append = {{"filepath", mic_}, {"audioData", floats_json(std::vector<float>(2048, 0.25f))}};
  ASSERT_EQ(harness_.call("append_audio_data", append), "ok:null");
  const std::string message = "Failed to write system audio: No space left on device";
  harness_.state->add_fault(sys_, message);
  EXPECT_EQ(rec::close_microphone_after_system_fault(*harness_.state, sys_, message), mic_);
  EXPECT_EQ(rec::close_microphone_after_system_fault(*harness_.state, sys_, message), std::nullopt);
  EXPECT_EQ(harness_.call("append_audio_data", append), "err:" + message);
  EXPECT_EQ(without_lead_in(capture_test::read_float_wav(mic_)), std::vector<float>(2048, 0.25f));
  const std::string usual = stopped(mic_, sys_);
  EXPECT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys_)),
            usual.substr(0, usual.size() - 1) + "\\n⚠️ " + message + "\"");
  // The notes went with that stop: the next recording on the paths starts clean.
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys_)), started(mic_, sys_));
  EXPECT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys_)), stopped(mic_, sys_));
}

// The system file's disk fills: the recording ends at once on both sides,
// the page hears of it, the microphone's later appends fail alike, and the
// stop answers with the fault once and both files as far as they got.
TEST_F(MicrophoneFaultTest, FailedSystemWriteStopsBothSidesAndTheStopSaysWhy) {
  test_support::SmallDisk disk(1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string sys = (disk / "sys.wav").string();
  use_wav_source(test_signal(48000 * 10));  // more than the disk holds
  // Silence in real time (seconds of it fit the disk) until the microphone's
  // first buffer is in, however slow the machine; then the signal fills the disk.
  auto microphone_in = std::make_shared<std::atomic<bool>>(false);
  platform::audio::SourceConfig held;
  held.kind = platform::audio::SourceConfig::Kind::wav_file;
  held.wav_path = source_path_;
  held.paced = false;
  held.hold = [microphone_in] { return !microphone_in->load(); };
  platform::audio::set_system_audio_source(held);
  ASSERT_EQ(harness_.call("start_dual_recording", paths(mic_, sys)), started(mic_, sys));
  const json append = {{"filepath", mic_}, {"audioData", floats_json(std::vector<float>(2048, 0.25f))}};
  ASSERT_EQ(harness_.call("append_audio_data", append), "ok:null");
  microphone_in->store(true);

  ASSERT_TRUE(harness_.wait_for_events(1));
  const std::string message = "Failed to write system audio: No space left on device";
  const auto events = harness_.events_sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].substr(0, events[0].find(' ')), "recording-fault");
  EXPECT_EQ(json::parse(events[0].substr(events[0].find(' ') + 1)),
            (json{{"source", "system"}, {"file_path", sys}, {"message", message}, {"stopped", true}}));
  // Told only once the microphone side was closed with what it had.
  EXPECT_EQ(harness_.call("append_audio_data", append), "err:" + message);
  EXPECT_EQ(without_lead_in(capture_test::read_float_wav(mic_)), std::vector<float>(2048, 0.25f));
  const Bytes sys_file = read_file(sys);
  ASSERT_GT(sys_file.size(), 68u);
  EXPECT_EQ(le32_at(sys_file, 64), sys_file.size() - 68);

  const std::string usual = stopped(mic_, sys);
  EXPECT_EQ(harness_.call("stop_dual_recording", paths(mic_, sys)),
            usual.substr(0, usual.size() - 1) + "\\n⚠️ " + message + "\"");
  EXPECT_EQ(platform::audio::live_audio_objects(), 0u);
  EXPECT_EQ(harness_.events_sent().size(), 1u);
}

// A crash at any moment loses at most the writer's buffer: the buffer goes
// out whenever a second has passed since it last did.
TEST_F(DualRecordingTest, MicrophoneBufferGoesToTheDiskAtLeastOnceASecond) {
  harness_.use_test_clock();
  ASSERT_EQ(harness_.call("initialize_audio_file", {{"filepath", mic_}}),
            "ok:\"Initialized audio file: " + mic_ + "\"");
  const json small = {{"filepath", mic_}, {"audioData", floats_json(std::vector<float>(100, 0.5f))}};
  struct ClockStep {
    std::chrono::milliseconds after;
    std::size_t on_disk;  // samples the header on disk describes
  };
  const std::vector<ClockStep> steps = {{std::chrono::milliseconds(0), 0},
                                        {std::chrono::milliseconds(500), 0},
                                        {std::chrono::milliseconds(500), 300},
                                        {std::chrono::milliseconds(999), 300},
                                        {std::chrono::milliseconds(1), 500}};
  for (const auto& step : steps) {
    harness_.clock->advance(step.after);
    ASSERT_EQ(harness_.call("append_audio_data", small), "ok:null");
    const Bytes file = read_file(mic_);
    ASSERT_EQ(file.size(), 68 + 4 * step.on_disk);
    EXPECT_EQ(le32_at(file, 64), 4 * step.on_disk);
  }
  ASSERT_EQ(harness_.call("finalize_audio_file", {{"filepath", mic_}}),
            "ok:\"Audio saved successfully: " + mic_ + "\"");
}

}  // namespace
