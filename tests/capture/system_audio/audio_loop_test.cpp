/*
 * Tests the capture callback and the capture loop. The io_proc callback copies a valid buffer into
 * a TapInbox only while the recording flag it points at is set, and deliver() forwards each copy
 * over the audio channel; a bad buffer gives one stderr line instead. RunningLoop runs
 * run_audio_loop on its own thread over a WAV tap source, and the tests wait on device_started
 * before driving it with Start and Stop through the control channel. They then check the log
 * lines, that teardown closed the audio channel, and that the live audio and CF object counts
 * return to their starting values.
 */
#include "capture/system_audio/capture_loop.hpp"
#include "capture/system_audio/tap_capture.hpp"
#include "tests/capture/system_audio/capture_fixture.hpp"
#include "tests/support/log_capture.hpp"

#include <thread>

namespace pa = platform::audio;
using namespace orvale;
using namespace orvale::audio_capture;
using capture_test::CaptureTest;

namespace {

// One row of the callback table: the recording flag, the one way the three-float buffer is
// spoiled, whether the receiver is dropped before the call, the exact stderr text, and how many
// samples must arrive (0 or 3).
struct CallbackCase {
  const char* name;
  bool recording;
  enum { good, no_list, no_buffers, null_data, empty, misaligned } input;
  bool receiver_gone;
  std::string error_line;
  std::size_t samples_sent;
};

TEST(IoProc, HandlesEachBufferAsStated) {
  const std::vector<CallbackCase> cases = {
      {"flag off drops silently", false, CallbackCase::good, false, "", 0},
      {"flag off ignores bad data", false, CallbackCase::null_data, false, "", 0},
      {"good buffer is copied and sent", true, CallbackCase::good, false, "", 3},
      {"null data", true, CallbackCase::null_data, false, "Error processing buffer: Invalid buffer data\n", 0},
      {"size 0", true, CallbackCase::empty, false, "Error processing buffer: Invalid buffer data\n", 0},
      {"no buffer list", true, CallbackCase::no_list, false, "Error processing buffer: Invalid buffer data\n", 0},
      {"list without buffers", true, CallbackCase::no_buffers, false, "Error processing buffer: Invalid buffer data\n",
       0},
      {"misaligned size", true, CallbackCase::misaligned, false,
       "Error processing buffer: Buffer size is not aligned with f32\n", 0},
      {"closed channel", true, CallbackCase::good, true, "Failed to send audio data: sending on a closed channel\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = common::make_channel<SampleBuffer>();
    AudioState state;
    state.audio_sender = std::move(sender);
    state.recording = c.recording;
    // Dropping the receiver closes the channel, so the send inside deliver fails and logs the
    // closed-channel line instead of delivering.
    if (c.receiver_gone) receiver.reset();
    float samples[3] = {0.5f, -0.25f, 1.0f};
    // One buffer whose byte size, sizeof samples, is 12 bytes for the three floats; each bad case
    // below then spoils a single field.
    pa::AudioBufferList list{1, {{1, sizeof samples, samples}}};
    if (c.input == CallbackCase::null_data) list.buffers[0].data = nullptr;
    if (c.input == CallbackCase::empty) list.buffers[0].byte_size = 0;
    // 10 bytes is not a multiple of the 4-byte float, so this case reaches the alignment error
    // rather than the invalid-data one.
    if (c.input == CallbackCase::misaligned) list.buffers[0].byte_size = 10;
    if (c.input == CallbackCase::no_buffers) list.buffer_count = 0;
    const pa::AudioBufferList* input = c.input == CallbackCase::no_list ? nullptr : &list;

    // The callback hands its copy to the tap's source; the loop's reader delivers it.
    test_support::LogCapture log;
    macos::TapInbox inbox;
    // The inbox reads the recording flag through this pointer; the flag-off row with null data
    // expects no error, so the flag is checked before the buffer is validated.
    inbox.delivering = &state.recording;
    // The callback returns 0 in every case; failures show only in the log.
    EXPECT_EQ(macos::io_proc(1, nullptr, input, nullptr, nullptr, nullptr, &inbox), 0);
    for (const auto& buffer : inbox.buffers) deliver(state, buffer.samples, buffer.first_sample_ns);
    EXPECT_EQ(log.err(), c.error_line);
    if (c.receiver_gone) continue;
    // Dropping the sender closes the channel, so recv returns an empty optional instead of
    // blocking when nothing was sent.
    state.audio_sender.reset();
    auto sent = receiver.recv();
    if (c.samples_sent == 0) {
      EXPECT_FALSE(sent.has_value());
    } else {
      ASSERT_TRUE(sent.has_value());
      EXPECT_EQ(*sent, std::vector<float>(samples, samples + 3));
    }
  }
}

// A capture loop on its own thread over a WAV source, as the recorder runs it.
struct RunningLoop {
  common::Sender<ControlCommand> control;
  common::Receiver<SampleBuffer> audio;
  std::future<common::Status> device_started;
  std::thread thread;

  // Opens the tap source over state->recording, so the callback follows the same flag the loop
  // toggles, and takes the sample rate from the source. The device_started future is taken before
  // state is moved into the thread, because afterwards only the loop thread holds the promise.
  static RunningLoop start() {
    RunningLoop loop;
    auto [control_sender, control_receiver] = common::make_channel<ControlCommand>();
    auto [audio_sender, audio_receiver] = common::make_channel<SampleBuffer>();
    auto state = std::make_unique<AudioState>();
    auto source = macos::open_tap_source(&state->recording);
    EXPECT_TRUE(source) << (source ? "" : source.error());
    state->audio_sender = std::move(audio_sender);
    state->control_receiver = std::move(control_receiver);
    state->sample_rate = (*source)->format().sample_rate;
    loop.device_started = state->device_started.get_future();
    loop.control = std::move(control_sender);
    loop.audio = std::move(audio_receiver);
    loop.thread = std::thread([source = std::move(source).value(), state = std::move(state)]() mutable {
      macos::run_audio_loop(std::move(source), std::move(state));
    });
    return loop;
  }
};

class AudioLoopTest : public CaptureTest {};

TEST_F(AudioLoopTest, CommandsSwitchDeliveryAndStopTearsEverythingDown) {
  const long cf_before = platform::cf::live_objects();
  use_wav_source(capture_test::test_signal(4800));
  test_support::LogCapture log;
  auto loop = RunningLoop::start();
  // Commands go out only once device_started has resolved, so the loop already has its device
  // running.
  ASSERT_TRUE(loop.device_started.get());
  loop.control.send(ControlCommand::Start);
  loop.control.send(ControlCommand::Start);  // twice: one more line, nothing else
  // The whole source is delivered while delivery is switched on.
  ASSERT_TRUE(wait_source_end());
  loop.control.send(ControlCommand::Stop);
  loop.thread.join();
  EXPECT_EQ(log.out(), "Audio capture started\nAudio capture started\nAudio capture stopped\n");
  // Teardown closed the audio channel: what was sent is still there, then the end.
  std::size_t received = 0;
  while (auto buffer = loop.audio.recv()) received += buffer->size();
  // The default lead-in is 100 ms, which at 48000 Hz is 4800 samples, so the channel can hold at
  // most that plus the 4800 signal samples.
  EXPECT_LE(received, 4800u + 4800u);  // lead-in and signal at most
  EXPECT_EQ(pa::live_audio_objects(), 0u);
  // Teardown must release every CF object it made, bringing the count back to its value before the
  // test.
  EXPECT_EQ(platform::cf::live_objects(), cf_before);
}

TEST_F(AudioLoopTest, BuffersBeforeStartAreDropped) {
  use_wav_source(capture_test::test_signal(4800));
  auto loop = RunningLoop::start();
  ASSERT_TRUE(loop.device_started.get());
  ASSERT_TRUE(wait_source_end());  // the whole source went by with the flag off
  // The capture begins after the source has ended, so only the Stop line can appear.
  test_support::LogCapture log;
  loop.control.send(ControlCommand::Stop);
  loop.thread.join();
  EXPECT_EQ(log.out(), "Audio capture stopped\n");
  // Nothing reached the channel while the flag was off.
  EXPECT_FALSE(loop.audio.recv().has_value());
}

TEST_F(AudioLoopTest, ClosedControlChannelEndsTheLoopWithoutAMessage) {
  use_wav_source(capture_test::test_signal(480));
  auto loop = RunningLoop::start();
  ASSERT_TRUE(loop.device_started.get());
  test_support::LogCapture log;
  // Resetting the sender closes the control channel; the loop ends on that without printing "Audio
  // capture stopped".
  loop.control.reset();
  loop.thread.join();
  EXPECT_EQ(log.out(), "");
  EXPECT_FALSE(loop.audio.recv().has_value());
  EXPECT_EQ(pa::live_audio_objects(), 0u);
}

TEST_F(AudioLoopTest, DeviceThatCannotStartIsDestroyedAtOnceAndTheLoopStillObeys) {
  struct Case {
    const char* name;
    pa::FaultConfig faults;
    std::string report;
  };
  pa::FaultConfig no_start;
  no_start.device_start = true;
  pa::FaultConfig no_proc;
  no_proc.io_proc = true;
  const std::vector<Case> cases = {
      {"start fails", no_start, "Failed to start the audio device: status 'flt!' (1718383649)"},
      {"callback registration fails", no_proc,
       "Failed to register the audio device callback: status 'flt!' (1718383649)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case swaps in a fresh source with its own fault.
    use_wav_source(capture_test::test_signal(480), {.faults = c.faults});
    auto loop = RunningLoop::start();
    auto started = loop.device_started.get();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.report);
    EXPECT_EQ(pa::live_audio_objects(), 1u);  // only the tap is left
    // The loop still takes Start and Stop after the failed start, and it exits on Stop.
    loop.control.send(ControlCommand::Start);
    loop.control.send(ControlCommand::Stop);
    loop.thread.join();
    EXPECT_FALSE(loop.audio.recv().has_value());
    EXPECT_EQ(pa::live_audio_objects(), 0u);
  }
}

}  // namespace
