/*
 * Runs run_capture_loop on its own thread and checks the buffers it delivers and the events it
 * reports. Loop creates the control and audio channels and an AudioState, builds the first source
 * from a callback that sees the state's recording flag, and then starts the thread. Each test
 * waits on the device_started future, sends Start and Stop, and reads buffers from the audio
 * receiver. ScriptedSource yields a set number of constant-valued buffers, then either fails with
 * a cause or blocks until interrupted, so a test can force a failure and a reopen through the
 * factory. Events collect in Loop::events, which tests read only after joining the thread.
 */
#include "capture/system_audio/capture_loop.hpp"
#include "tests/capture/system_audio/capture_fixture.hpp"

#include <condition_variable>
#include <thread>

namespace pa = platform::audio;
using namespace orvale::audio_capture;
using capture_test::CaptureTest;

namespace {

// A source of numbered buffers: `good` of them, then a failure with `cause`
// (or, with an empty cause, nothing more until interrupted).
class ScriptedSource final : public pa::CaptureSource {
 public:
  // `first` is the value of the first good buffer, and each later one is one more: 100, 101 and
  // 102 for a first of 100.
  ScriptedSource(int good, std::string cause, float first) : good_(good), cause_(std::move(cause)), next_(first) {}
  pa::StreamDescription format() const override { return pa::mono_float_description(48000); }
  common::Status open() override { return {}; }
  // Each of the first `good` calls fills the whole span and reports its full size. After that, a
  // non-empty cause makes every call record the failure and return 0. An empty cause makes the
  // call block until interrupt() sets the flag.
  std::size_t read(std::span<float> out) override {
    std::unique_lock lock(mutex_);
    if (good_ > 0) {
      --good_;
      std::fill(out.begin(), out.end(), next_++);
      // Stamped again on every good buffer; before any good read it stays a default-constructed
      // time point.
      first_ = std::chrono::steady_clock::now();
      return out.size();
    }
    if (!cause_.empty()) {
      failure_ = cause_;
      return 0;
    }
    // The predicate covers spurious wakeups, and also an interrupt that arrives before this wait
    // begins.
    woken_.wait(lock, [&] { return interrupted_; });
    return 0;
  }
  // Empty until a read has failed with the cause.
  std::string failure() const override { return failure_; }
  // The flag is set under the mutex before notifying, so a reader checking the predicate cannot
  // miss it and sleep forever.
  void interrupt() override {
    {
      std::lock_guard lock(mutex_);
      interrupted_ = true;
    }
    woken_.notify_all();
  }
  std::chrono::steady_clock::time_point first_sample_time() const override { return first_; }
  void close() override {}

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool interrupted_ = false;
  int good_;
  std::string cause_;
  float next_;
  std::string failure_;
  std::chrono::steady_clock::time_point first_;
};

// Test harness owning both channel ends and the loop thread; the test side keeps the control
// sender and the audio receiver.
struct Loop {
  common::Sender<ControlCommand> control;
  common::Receiver<SampleBuffer> audio;
  std::future<common::Status> opened;
  std::thread thread;
  std::vector<CaptureEvent> events;  // read once the loop has ended

  // `first` runs on the test's thread before the loop thread starts and gets a reference to
  // state->recording. Moving the unique_ptr into the thread leaves the AudioState at the same
  // address, so that reference stays valid.
  Loop(std::function<std::unique_ptr<pa::CaptureSource>(const std::atomic<bool>&)> first, SourceFactory reopen) {
    auto [control_sender, control_receiver] = common::make_channel<ControlCommand>();
    auto [audio_sender, audio_receiver] = common::make_channel<SampleBuffer>();
    auto state = std::make_unique<AudioState>();
    state->audio_sender = std::move(audio_sender);
    state->control_receiver = std::move(control_receiver);
    // Appends without a lock, which is why `events` may be read only after the thread is joined.
    state->listener = [this](const CaptureEvent& event) { events.push_back(event); };  // on the loop's thread
    // The future is taken before `state` is moved into the thread.
    opened = state->device_started.get_future();
    control = std::move(control_sender);
    audio = std::move(audio_receiver);
    auto source = first(state->recording);
    thread = std::thread([source = std::move(source), reopen = std::move(reopen), state = std::move(state)]() mutable {
      run_capture_loop(std::move(source), std::move(reopen), std::move(state));
    });
  }
  // Dropping the control sender closes that channel from the test side before joining. joinable()
  // guards against tests that have already joined.
  ~Loop() {
    control.reset();
    if (thread.joinable()) thread.join();
  }
};

class CaptureLoopTest : public CaptureTest {};

// The loop needs no Core-Audio shape: the WAV source itself, held silent
// until delivery is on, gives the file's samples.
TEST_F(CaptureLoopTest, DeliversAPlainSourceBetweenStartAndStop) {
  const auto signal = capture_test::test_signal(4800);
  capture_test::write_float_wav(source_path_, signal);
  Loop loop(
      [&](const std::atomic<bool>& recording) {
        auto source = pa::make_wav_file_source(source_path_, false, std::chrono::milliseconds(0),
                                               [&recording] { return !recording.load(); });
        EXPECT_TRUE(source);
        return std::move(source).value();
      },
      [] { return common::fail("not asked"); });
  ASSERT_TRUE(loop.opened.get());
  loop.control.send(ControlCommand::Start);
  std::vector<float> received;
  // Only samples left after without_lead_in count, so the loop keeps reading until the whole
  // signal has arrived past any lead-in.
  while (capture_test::without_lead_in(received).size() < signal.size()) {
    auto buffer = loop.audio.recv();
    ASSERT_TRUE(buffer);
    received.insert(received.end(), buffer->begin(), buffer->end());
  }
  // After Stop and the join, the receiver returns what is still queued and then an empty result,
  // which ends the drain below.
  loop.control.send(ControlCommand::Stop);
  loop.thread.join();
  while (auto rest = loop.audio.recv()) received.insert(received.end(), rest->begin(), rest->end());
  // Exact equality shows no sample was lost, repeated or reordered between Start and Stop.
  EXPECT_EQ(capture_test::without_lead_in(received), signal);
}

// A source that fails is reported, and one from `reopen` takes over and delivers.
TEST_F(CaptureLoopTest, FailedSourceIsReplacedByTheFactorysNext) {
  // The first source fails on its first read with "server gone". The replacement gives three
  // buffers of 100, 101 and 102 and then blocks in read until interrupted, so the join below
  // returns only after that read is interrupted.
  Loop loop([](const std::atomic<bool>&) { return std::make_unique<ScriptedSource>(0, "server gone", 1.0f); },
            []() -> common::Result<std::unique_ptr<pa::CaptureSource>> {
              return std::unique_ptr<pa::CaptureSource>(std::make_unique<ScriptedSource>(3, "", 100.0f));
            });
  ASSERT_TRUE(loop.opened.get());
  loop.control.send(ControlCommand::Start);
  // Each buffer holds one repeated value, so it is compared with a buffer of its own size filled
  // with the expected value.
  for (float expected : {100.0f, 101.0f, 102.0f}) {
    auto buffer = loop.audio.recv();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(*buffer, SampleBuffer(buffer->size(), expected));
  }
  loop.control.send(ControlCommand::Stop);
  loop.thread.join();
  EXPECT_FALSE(loop.audio.recv().has_value());
  // Exactly one ended event followed by one resumed event. rfind(prefix, 0) == 0 is a starts-with
  // test, because the gap length in the message varies from run to run.
  ASSERT_EQ(loop.events.size(), 2u);
  EXPECT_EQ(loop.events[0].kind, CaptureEvent::Kind::ended);
  EXPECT_EQ(loop.events[0].message, "System audio capture ended: server gone; reconnecting");
  EXPECT_EQ(loop.events[1].kind, CaptureEvent::Kind::resumed);
  EXPECT_EQ(loop.events[1].message.rfind("System audio capture resumed after a gap of ", 0), 0u);
}

}  // namespace
