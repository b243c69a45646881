// System-audio recording while the audio server fails as a user's machine
// fails it: a private pulseaudio killed with SIGKILL and started again, or
// frozen with SIGSTOP. Each bound on time is measured from the fault and is
// generous: what matters is that nothing waits on the server unbounded.

#include "common/wav_reader.hpp"
#include "platform/audio/system_audio_source.hpp"
#include "src/lib/command_table.hpp"
#include "src/recording/dual_recording.hpp"
#include "src/recording/recorder_state.hpp"
#include "tests/platform/audio/pulse_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace pa = platform::audio;
namespace rec = velmora_lib::recording;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using pulse_test::PulseServer;

double seconds_since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Counts the buffers every device delivers, across reconnections.
class BufferCount {
 public:
  void install() {
    pa::LayerHooks hooks;
    hooks.buffer = [this](pa::AudioBufferList&) {
      {
        std::lock_guard lock(mutex_);
        ++count_;
      }
      changed_.notify_all();
    };
    pa::set_layer_hooks(hooks);
  }
  // Waits until `more` buffers have come after this call.
  bool wait_for_more(int more) {
    std::unique_lock lock(mutex_);
    const long target = count_ + more;
    return changed_.wait_for(lock, 30s, [&] { return count_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long count_ = 0;
};

// The events the page would receive, each with when it came.
class PageEvents {
 public:
  commands::EventSink sink() {
    return [this](const std::string& event, const common::JsonText& payload) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back({event, nlohmann::json::parse(payload.text), Clock::now()});
      }
      changed_.notify_all();
    };
  }
  struct Event {
    std::string name;
    nlohmann::json payload;
    Clock::time_point at;
  };
  // The n-th event (from 0), once it has come.
  std::optional<Event> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 30s, [&] { return events_.size() > n; })) return std::nullopt;
    return events_[n];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

class PulseFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.start(), "");
    pa::reset_system_audio();  // the PulseAudio monitor source
    buffers_.install();
    app_.manage(state_);
    app_.set_event_sink(events_.sink());
  }
  void TearDown() override {
    server_.thaw();  // a recording left running by a failed check can then end
    pa::reset_system_audio();
  }

  // "ok:<text>" or "err:<message>", through the command table as the page calls.
  std::string call(const std::string& name, const std::string& mic, const std::string& sys) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    commands::Invocation invocation{
        name, {{"micFilepath", mic}, {"sysFilepath", sys}}, [answer](commands::CommandResult result) {
          answer->set_value(result.ok() ? "ok:" + nlohmann::json::parse(result.value().text).get<std::string>()
                                        : "err:" + result.error());
        }};
    velmora_lib::dispatch_command(invocation, app_);
    if (future.wait_for(30s) != std::future_status::ready) return "timeout";
    return future.get();
  }

  std::string path(const std::string& name) const { return (server_.dir() / "out" / name).string(); }
  std::string started_text() const {
    return "ok:Dual recording started - Mic file: " + mic_ + ", System file: " + sys_;
  }
  std::string stopped_text() const {
    return "ok:Dual recording stopped - Mic file: " + mic_ + ", System file: " + sys_;
  }

  // Both headers describe every sample on disk.
  static void expect_finalised(const std::string& file) {
    SCOPED_TRACE(file);
    auto reader = common::wav::WavReader::open(file);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->sample_count(), (std::filesystem::file_size(file) - 68) / 4);
  }

  PulseServer server_;
  BufferCount buffers_;
  PageEvents events_;
  common::TaskRuntime runtime_{2, 2};
  commands::AppHandle app_{runtime_};
  std::shared_ptr<rec::RecorderState> state_ = std::make_shared<rec::RecorderState>();
  std::string mic_ = path("mic.wav");
  std::string sys_ = path("sys.wav");
};

TEST_F(PulseFaultTest, KilledServerIsReportedAtOnceAndARestartedOneResumesTheFileOnTheClock) {
  const auto started = Clock::now();
  ASSERT_EQ(call("start_dual_recording", mic_, sys_), started_text());
  ASSERT_TRUE(buffers_.wait_for_more(50));

  const auto killed = Clock::now();
  server_.kill_hard();
  const auto ended = events_.wait_for(0);
  ASSERT_TRUE(ended);
  EXPECT_LT(std::chrono::duration<double>(ended->at - killed).count(), 3.0);
  EXPECT_EQ(ended->name, "recording-fault");
  const std::string ended_message =
      "System audio capture ended: the audio server connection ended: Connection terminated; reconnecting";
  EXPECT_EQ(
      ended->payload,
      (nlohmann::json{{"source", "system"}, {"file_path", sys_}, {"message", ended_message}, {"stopped", false}}));

  ASSERT_EQ(server_.start(), "");
  const auto restarted = Clock::now();
  const auto resumed = events_.wait_for(1);
  ASSERT_TRUE(resumed);
  EXPECT_LT(std::chrono::duration<double>(resumed->at - restarted).count(), 5.0);
  EXPECT_EQ(resumed->payload["stopped"], false);
  const std::string resumed_message = resumed->payload["message"];
  const std::string prefix = "System audio capture resumed after a gap of ";
  ASSERT_EQ(resumed_message.rfind(prefix, 0), 0u) << resumed_message;
  EXPECT_NE(resumed_message.find(" s, which the recording holds as silence"), std::string::npos);
  const double gap = std::atof(resumed_message.c_str() + prefix.size());
  EXPECT_GE(gap, std::chrono::duration<double>(restarted - killed).count() - 0.3);
  EXPECT_LE(gap, std::chrono::duration<double>(resumed->at - killed).count() + 0.3);

  ASSERT_TRUE(buffers_.wait_for_more(50));  // the restarted server delivers into the same file
  const auto stopping = Clock::now();
  EXPECT_EQ(call("stop_dual_recording", mic_, sys_),
            stopped_text() + "\n⚠️ " + ended_message + "\n⚠️ " + resumed_message);
  EXPECT_EQ(events_.count(), 2u);

  // Silence stands for the gap only: the file lasts as long as the recording.
  auto reader = common::wav::WavReader::open(sys_);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_NEAR(static_cast<double>(reader->sample_count()) / 48000.0,
              std::chrono::duration<double>(stopping - started).count(), 0.15);
  expect_finalised(sys_);
}

TEST_F(PulseFaultTest, FrozenServerEndsCaptureAndNeitherStopNorStartWaitsOnIt) {
  ASSERT_EQ(call("start_dual_recording", mic_, sys_), started_text());
  ASSERT_TRUE(buffers_.wait_for_more(50));

  const auto frozen = Clock::now();
  server_.freeze();
  const auto ended = events_.wait_for(0);
  ASSERT_TRUE(ended);
  EXPECT_LT(std::chrono::duration<double>(ended->at - frozen).count(), 8.0);
  const std::string ended_message = "System audio capture ended: the audio server stopped answering; reconnecting";
  EXPECT_EQ(ended->payload["message"], ended_message);

  const auto stopping = Clock::now();
  const std::string answer = call("stop_dual_recording", mic_, sys_);
  EXPECT_LT(seconds_since(stopping), 10.0);
  const std::string expected =
      stopped_text() + "\n⚠️ " + ended_message + "\n⚠️ System audio capture did not resume: the last ";
  EXPECT_EQ(answer.rfind(expected, 0), 0u) << answer;
  EXPECT_NE(answer.find(" s of the recording are silence"), std::string::npos) << answer;
  expect_finalised(mic_);
  expect_finalised(sys_);

  const auto starting = Clock::now();
  EXPECT_EQ(call("start_dual_recording", path("mic2.wav"), path("sys2.wav")),
            "err:Failed to start system audio recording: Failed to start the audio device: cannot record the default "
            "monitor: the audio server did not answer within 3 s");
  EXPECT_LT(seconds_since(starting), 8.0);
}

// What the page shows for a start that cannot record is the cause, not a status code.
TEST_F(PulseFaultTest, StartWithoutAServerSaysWhy) {
  server_.kill_hard();
  EXPECT_EQ(call("start_dual_recording", mic_, sys_),
            "err:Failed to start system audio recording: Failed to start the audio device: cannot record the default "
            "monitor: Connection refused");
}

// Quitting stops every recording and lets the state go, whatever the server
// does; a thread does it, so a quit that hangs fails the test instead of
// hanging it.
TEST_F(PulseFaultTest, QuitWhileTheServerIsFrozenEndsWithBothFilesFinalised) {
  auto state = std::make_shared<rec::RecorderState>();
  ASSERT_TRUE(rec::start_dual_recording(*state, mic_, sys_));  // a state of its own, which the quit lets go
  ASSERT_TRUE(buffers_.wait_for_more(50));
  server_.freeze();
  const auto quitting = Clock::now();
  auto quit = std::async(std::launch::async, [state = std::move(state)]() mutable {
    rec::shutdown_recordings(*state);
    state.reset();
  });
  const bool ended = quit.wait_for(20s) == std::future_status::ready;
  const double took = seconds_since(quitting);
  server_.thaw();  // lets a hung quit finish, so the test ends
  quit.wait();
  ASSERT_TRUE(ended);
  EXPECT_LT(took, 15.0);
  expect_finalised(mic_);
  expect_finalised(sys_);
}

}  // namespace
