/*
 * Tests AudioRecorder end to end over a WAV-backed system audio source.
 * start_recording_with_config opens the output file and starts capture; a record task writes the
 * buffers the capture loop delivers; stop_recording stops capture, drains what is still queued and
 * finalizes the file. The cases cover exact sample round trips, a prompt stop while a paced source
 * still flows, refusals in the wrong state, each setup step that can fail, append and truncate,
 * resampling to another rate, bad buffers, a full disk, a recorder dropped without stop, and a
 * device lost mid-recording. Layer hooks watch each buffer or inject a loss, and CaptureEvents
 * gathers listener events from other threads. Most checks strip the lead-in silence before
 * comparing with the test signal.
 */
#include "capture/system_audio/audio_recorder.hpp"
#include "tests/capture/system_audio/capture_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/small_disk.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

namespace pa = platform::audio;
using namespace orvale;
using capture_test::CaptureTest;
using capture_test::read_float_wav;
using capture_test::test_signal;

namespace {

class AudioRecorderTest : public CaptureTest {};

TEST_F(AudioRecorderTest, RecordsEverySampleCapturedBeforeStop) {
  // The extra 123 samples keep the length off a whole second, so a lost tail would show in the
  // equality below.
  const auto signal = test_signal(48000 * 30 + 123);  // enough buffers to be still queued at stop
  use_wav_source(signal);
  AudioRecorder recorder;
  const std::string out = path("sub/dir/system.wav");
  test_support::LogCapture log;
  ASSERT_TRUE(recorder.start_recording_with_config(out, RecordingConfig{}));
  EXPECT_TRUE(recorder.is_recording());
  // Stopping only after the source has ended means every sample was handed to the callback first.
  ASSERT_TRUE(wait_source_end());
  ASSERT_TRUE(recorder.stop_recording());
  const std::string printed = log.out();
  // The capture loop writes its lines from its own thread.
  EXPECT_NE(printed.find("Audio capture started\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Started recording to: " + out + "\n"), std::string::npos) << printed;
  // The loop's stop line comes before the save line, so capture has stopped before the file is
  // finalized.
  EXPECT_NE(printed.find("Audio capture stopped\nRecording stopped and saved successfully\n"), std::string::npos);
  EXPECT_EQ(capture_test::without_lead_in(read_float_wav(out)), signal);  // nothing queued at stop was discarded
  EXPECT_FALSE(recorder.is_recording());
  EXPECT_EQ(pa::live_audio_objects(), 0u);
}

TEST_F(AudioRecorderTest, StopsAtOnceWhileAudioIsStillFlowing) {
  use_wav_source(test_signal(48000 * 30), {.paced = true, .hold_until_started = true});
  // Stops once a few buffers of the signal have been delivered.
  auto flowing = std::make_shared<std::promise<void>>();
  pa::LayerHooks hooks;
  // Only buffers holding a nonzero sample count, so lead-in silence is skipped; because of the
  // short-circuit, seen grows only on signal buffers and reaches 5 exactly once, so set_value runs
  // once.
  hooks.buffer = [flowing, seen = std::make_shared<int>(0)](pa::AudioBufferList& list) {
    const auto* data = static_cast<const float*>(list.buffers[0].data);
    const std::size_t count = list.buffers[0].byte_size / sizeof(float);
    if (std::any_of(data, data + count, [](float x) { return x != 0.0f; }) && ++*seen == 5) flowing->set_value();
  };
  pa::set_layer_hooks(hooks);
  AudioRecorder recorder;
  const std::string out = path("system.wav");
  // With the origin past the test, no silence is filled in for time the device did not deliver, so
  // every sample after the lead-in must match test_sample(i).
  ASSERT_TRUE(recorder.start_recording_with_config(out, RecordingConfig{}, capture_test::clock_after_the_test()));
  ASSERT_EQ(flowing->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(recorder.stop_recording());
  // Stop must return within 2 s even though the paced source still has about 30 s to play.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  const auto samples = capture_test::without_lead_in(read_float_wav(out));
  EXPECT_GT(samples.size(), 0u);
  // Only a few seconds were delivered before the stop.
  EXPECT_LT(samples.size(), 48000u * 5);
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], capture_test::test_sample(i));
}

TEST_F(AudioRecorderTest, StartAndStopRefuseTheWrongState) {
  use_wav_source(test_signal(480));
  AudioRecorder recorder;
  auto idle_stop = recorder.stop_recording();
  ASSERT_FALSE(idle_stop);
  EXPECT_EQ(idle_stop.error(), "No recording in progress");
  ASSERT_TRUE(recorder.start_recording_with_config(path("a.wav"), RecordingConfig{}));
  auto again = recorder.start_recording_with_config(path("b.wav"), RecordingConfig{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Recording is already in progress");
  EXPECT_TRUE(recorder.stop_recording());
  auto second_stop = recorder.stop_recording();
  ASSERT_FALSE(second_stop);
  EXPECT_EQ(second_stop.error(), "No recording in progress");
  // The refused start did not create its file.
  EXPECT_FALSE(std::filesystem::exists(path("b.wav")));
}

TEST_F(AudioRecorderTest, StartFailsForEveryStepThatCannotWork) {
  struct Case {
    const char* name;
    pa::FaultConfig faults;
    RecordingConfig config;
    std::string target;
    std::string message;
  };
  // A plain file named "plain" makes "plain/s.wav" fail with "Not a directory".
  std::ofstream(path("plain")) << "x";
  std::vector<Case> cases(7);
  cases[0] = {"tap", {}, {}, "s.wav", "Failed to create the process tap: status 'flt!' (1718383649)"};
  cases[0].faults.create_tap = true;
  cases[1] = {"aggregate", {}, {}, "s.wav", "Failed to create the aggregate device: status 'flt!' (1718383649)"};
  cases[1].faults.aggregate_device = true;
  cases[2] = {"callback", {}, {}, "s.wav", "Failed to register the audio device callback: status 'flt!' (1718383649)"};
  cases[2].faults.io_proc = true;
  cases[3] = {"device start", {}, {}, "s.wav", "Failed to start the audio device: status 'flt!' (1718383649)"};
  cases[3].faults.device_start = true;
  cases[4] = {
      "16-bit", {}, {48000, 1, 16, false}, "s.wav", "Unsupported bits per sample: 16 (recordings are 32-bit float)"};
  cases[5] = {"folder", {}, {}, "plain/s.wav", "Not a directory"};
  // "." is the test folder itself, which cannot be opened as the output file; the text varies, so
  // an empty message skips the check.
  cases[6] = {"file", {}, {}, ".", ""};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_wav_source(test_signal(480), {.faults = c.faults});
    AudioRecorder recorder;
    auto started = recorder.start_recording_with_config(path(c.target), c.config);
    ASSERT_FALSE(started);
    if (!c.message.empty()) {
      EXPECT_EQ(started.error(), c.message);
    }
    EXPECT_FALSE(recorder.is_recording());
    // Every failure leaves no audio object alive, so each step undoes what the earlier ones made.
    EXPECT_EQ(pa::live_audio_objects(), 0u);
  }
}

TEST_F(AudioRecorderTest, AppendContinuesACompatibleFile) {
  const auto old_part = test_signal(1000);
  capture_test::write_float_wav(path("system.wav"), old_part);
  const auto new_part = test_signal(2000);
  use_wav_source(new_part);
  AudioRecorder recorder;
  test_support::LogCapture log;
  // The last config field set to true asks to append, and the recorder logs "Resumed" instead of
  // "Started".
  ASSERT_TRUE(recorder.start_recording_with_config(path("system.wav"), {48000, 1, 32, true}));
  ASSERT_TRUE(wait_source_end());
  ASSERT_TRUE(recorder.stop_recording());
  EXPECT_NE(log.out().find("Resumed recording to: " + path("system.wav")), std::string::npos);
  const auto recorded = read_float_wav(path("system.wav"));
  ASSERT_GE(recorded.size(), old_part.size() + new_part.size());
  EXPECT_TRUE(std::equal(old_part.begin(), old_part.end(), recorded.begin()));
  // The first 1000 samples are the old part, and everything after it is the new recording.
  std::vector<float> appended(recorded.begin() + 1000, recorded.end());
  EXPECT_EQ(capture_test::without_lead_in(appended), new_part);
}

TEST_F(AudioRecorderTest, AppendToAFileOfAnotherFormatFailsTheStart) {
  auto pcm = common::wav::Pcm16WavWriter::create(path("system.wav"));
  ASSERT_TRUE(pcm);
  ASSERT_TRUE(pcm->write_sample(5));
  ASSERT_TRUE(pcm->finalize());
  use_wav_source(test_signal(480));
  AudioRecorder recorder;
  // The format check refuses the start before anything is written to the file.
  auto started = recorder.start_recording_with_config(path("system.wav"), {48000, 1, 32, true});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Incompatible file format. Expected: {channels: 1, sample_rate: 48000, bits_per_sample: 32, "
            "sample_format: Float}, Found: {channels: 1, sample_rate: 48000, bits_per_sample: 16, sample_format: Int}");
  EXPECT_EQ(std::filesystem::file_size(path("system.wav")), 46u);  // left as it was
}

TEST_F(AudioRecorderTest, WithoutAppendAnExistingFileIsTruncated) {
  capture_test::write_float_wav(path("system.wav"), test_signal(5000));
  use_wav_source(test_signal(100));
  AudioRecorder recorder;
  test_support::LogCapture log;
  ASSERT_TRUE(recorder.start_recording_with_config(path("system.wav"), RecordingConfig{}));
  ASSERT_TRUE(wait_source_end());
  ASSERT_TRUE(recorder.stop_recording());
  EXPECT_NE(log.out().find("Started recording to: "), std::string::npos);
  // Only the new 100 samples remain; the old 5000 are gone.
  EXPECT_EQ(capture_test::without_lead_in(read_float_wav(path("system.wav"))), test_signal(100));
}

TEST_F(AudioRecorderTest, OtherFileRateIsResampledInWholeChunks) {
  use_wav_source(test_signal(48000));
  AudioRecorder recorder;
  const auto before_start = std::chrono::steady_clock::now();
  // 16000 Hz output from a 48000 Hz source keeps one sample in three.
  ASSERT_TRUE(recorder.start_recording_with_config(path("system.wav"), {16000, 1, 32, false}));
  ASSERT_TRUE(wait_source_end());
  // The silence before the signal (the lead-in, and the time the device took
  // to deliver it) is at most the time that has passed.
  const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - before_start).count();
  ASSERT_TRUE(recorder.stop_recording());
  auto reader = common::wav::WavReader::open(path("system.wav"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->format().sample_rate, 16000u);
  // A third of the input in whole chunks of 512.
  EXPECT_GE(reader->sample_count(), (48000u - 511u) / 3u - 1u);
  // The upper bound allows the signal plus `passed` seconds of silence at 48000 Hz, divided by 3,
  // plus one; for example, passed = 0.5 s gives (48000 + 24000) / 3 + 1 = 24001.
  EXPECT_LE(reader->sample_count(), static_cast<std::size_t>((48000.0 + passed * 48000.0) / 3.0) + 1u);
}

TEST_F(AudioRecorderTest, BadBuffersAreReportedAndNothingIsWritten) {
  struct Case {
    pa::BufferFault fault;
    std::string line;
  };
  const std::vector<Case> cases = {
      {pa::BufferFault::null_data, "Error processing buffer: Invalid buffer data\n"},
      {pa::BufferFault::empty, "Error processing buffer: Invalid buffer data\n"},
      {pa::BufferFault::misaligned, "Error processing buffer: Buffer size is not aligned with f32\n"},
  };
  for (const auto& c : cases) {
    pa::FaultConfig faults;
    faults.buffer = c.fault;
    // The source keeps its silence until "Audio capture started" is logged, so the faulty buffers
    // arrive while delivery is on.
    use_wav_source(test_signal(4800), {.faults = faults, .hold_until_started = true});
    AudioRecorder recorder;
    ASSERT_TRUE(recorder.start_recording_with_config(path("system.wav"), RecordingConfig{},
                                                     capture_test::clock_after_the_test()));
    ASSERT_TRUE(wait_source_end());
    ASSERT_TRUE(recorder.stop_recording());
    // The lines are read through log(), because the fixture's own capture holds them.
    const std::string errors = log().err();
    EXPECT_NE(errors.find(c.line), std::string::npos) << errors;
    // The expected size of the output file with no samples written to it.
    EXPECT_EQ(std::filesystem::file_size(path("system.wav")), 68u);
    // TearDown runs only after the last case, so faults and the source are reset here between
    // cases.
    platform::audio::reset_system_audio();
  }
}

TEST_F(AudioRecorderTest, WriteErrorEndsTheRecordTaskAndSurfacesAtStop) {
  // A disk of two pages takes the header and fails the first write-out.
  test_support::SmallDisk disk(8 * 1024);
  // The test needs a tiny tmpfs to fill up, and it is skipped where none can be mounted.
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  use_wav_source(test_signal(48000));
  AudioRecorder recorder;
  test_support::LogCapture log;
  ASSERT_TRUE(recorder.start_recording_with_config((disk / "system.wav").string(), RecordingConfig{}));
  ASSERT_TRUE(wait_source_end());
  auto stopped = recorder.stop_recording();
  const std::string errors = log.err();
  ASSERT_FALSE(stopped);
  // Stop returns the record task's write error.
  EXPECT_EQ(stopped.error(), "No space left on device");
  EXPECT_NE(errors.find("Recording error: No space left on device\n"), std::string::npos);
  // Once the record task has ended, its receiver is gone, so the capture loop's later sends fail.
  EXPECT_NE(errors.find("Failed to send audio data: sending on a closed channel\n"), std::string::npos);
}

// The recorder's destruction joins its threads: the device and tap are gone
// with it, while the source still had minutes to deliver.
TEST_F(AudioRecorderTest, DroppedRecorderStopsOnItsOwn) {
  // 480000 paced samples take 10 s at 48000 Hz, so the source is still playing when the recorder
  // leaves scope.
  use_wav_source(test_signal(480 * 1000), {.paced = true});
  {
    AudioRecorder recorder;
    ASSERT_TRUE(recorder.start_recording_with_config(path("system.wav"), RecordingConfig{}));
    EXPECT_GT(pa::live_audio_objects(), 0u);
  }
  // The destructor alone released the device and the tap.
  EXPECT_EQ(pa::live_audio_objects(), 0u);
}

TEST_F(AudioRecorderTest, DroppedRecorderHasFinishedItsFileWhenItIsGone) {
  const auto signal = test_signal(48000 * 30 + 123);  // enough buffers to be still queued when dropped
  use_wav_source(signal);
  {
    AudioRecorder recorder;
    ASSERT_TRUE(recorder.start_recording_with_config(path("system.wav"), RecordingConfig{}));
    ASSERT_TRUE(wait_source_end());
  }
  EXPECT_EQ(pa::live_audio_objects(), 0u);
  // The drop finalized the file with every sample, including those still queued.
  EXPECT_EQ(capture_test::without_lead_in(read_float_wav(path("system.wav"))), signal);
}

}  // namespace

namespace {

// The capture events a recorder reports, as they come.
class CaptureEvents {
 public:
  // The listener captures this, so the CaptureEvents object must outlive the recorder; in the test
  // it is declared first, so it is destroyed last. Waiters are notified after the lock is
  // released.
  audio_capture::CaptureListener listener() {
    return [this](const audio_capture::CaptureEvent& event) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
      }
      changed_.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // This returns false if fewer than count events have arrived after 30 s.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= count; });
  }
  std::vector<audio_capture::CaptureEvent> taken() {
    std::lock_guard lock(mutex_);
    // The events are returned as a copy made under the lock, so the caller can read them while the
    // listener still appends.
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<audio_capture::CaptureEvent> events_;
};

// A device whose server goes away after some buffers is reported, replaced by
// a new one, and the time between stays in the file as silence.
TEST_F(AudioRecorderTest, DeviceThatDiesIsReportedAndReplacedWithTheGapAsSilence) {
  constexpr int kBeforeLoss = 30;
  const auto signal = test_signal(48000 * 30);
  use_wav_source(signal, {.paced = true, .hold_until_started = true});
  // The first device goes once it has delivered kBeforeLoss buffers of the signal.
  auto heard = std::make_shared<std::atomic<int>>(0);
  pa::LayerHooks hooks;
  // heard counts only the buffers that carry signal, not the lead-in silence.
  hooks.buffer = [heard](pa::AudioBufferList& list) {
    const auto* data = static_cast<const float*>(list.buffers[0].data);
    if (std::any_of(data, data + list.buffers[0].byte_size / sizeof(float), [](float x) { return x != 0.0f; }))
      ++*heard;
  };
  // At exactly kBeforeLoss signal buffers, the hook bumps heard to 31 and reports a loss; heard
  // only grows after that, so the loss fires once, and every other poll gets an empty string.
  hooks.lose = [heard]() -> std::string { return *heard == kBeforeLoss ? (++*heard, "injected loss") : ""; };
  pa::set_layer_hooks(hooks);
  CaptureEvents events;
  AudioRecorder recorder;
  recorder.set_capture_listener(events.listener());
  const std::string out = path("system.wav");
  ASSERT_TRUE(recorder.start_recording_with_config(out, RecordingConfig{}));
  // The two events are the first device ending and the second one resuming.
  ASSERT_TRUE(events.wait_for(2)) << log().err();
  ASSERT_TRUE(recorder.stop_recording());

  const auto got = events.taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, audio_capture::CaptureEvent::Kind::ended);
  EXPECT_EQ(got[0].message, "System audio capture ended: injected loss; reconnecting");
  EXPECT_EQ(got[1].kind, audio_capture::CaptureEvent::Kind::resumed);
  const std::string prefix = "System audio capture resumed after a gap of ";
  ASSERT_EQ(got[1].message.rfind(prefix, 0), 0u) << got[1].message;
  // atof reads the leading number of seconds that follows the prefix.
  const double gap = std::atof(got[1].message.c_str() + prefix.size());
  EXPECT_GT(gap, 0.0);

  // The first device's signal, then silence for the gap at least (the new
  // device's source starts with its lead-in again).
  const auto recorded = read_float_wav(out);
  // The first nonzero sample is where the first device's signal starts after its lead-in.
  const auto first = std::find_if(recorded.begin(), recorded.end(), [](float x) { return x != 0.0f; });
  ASSERT_NE(first, recorded.end());
  auto gap_start = first;
  std::size_t matched = 0;
  while (gap_start != recorded.end() && *gap_start == capture_test::test_sample(matched)) ++gap_start, ++matched;
  // 30 buffers of 480 samples make 14400 samples of signal before the loss.
  EXPECT_EQ(matched, static_cast<std::size_t>(kBeforeLoss) * 480);
  const auto gap_end = std::find_if(gap_start, recorded.end(), [](float x) { return x != 0.0f; });
  // The zero run up to the next nonzero sample, converted to seconds at 48000 Hz, must cover the
  // reported gap, with 0.1 s of tolerance.
  EXPECT_GE(static_cast<double>(gap_end - gap_start) / 48000.0, gap - 0.1);
}

}  // namespace
