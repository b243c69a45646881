#include "platform/audio/system_audio_source.hpp"

#include "common/log.hpp"
#include "platform/audio/pulse_library.hpp"
#include "platform/audio/sample_clock.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace platform::audio {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPulseRate = 48000;
// A frozen server keeps its socket open and answers nothing: each wait on it
// ends at one of these, not at libpulse's own 30 s.
constexpr auto kConnectWait = std::chrono::seconds(3);
// A monitor delivers even while nothing plays; samples missing this long
// make the source ask the server whether it still answers...
constexpr auto kQuietWait = std::chrono::seconds(1);
// ...and a server that does not answer within this is taken as gone.
constexpr auto kAnswerWait = std::chrono::seconds(2);
// Fragments taken at most after a read without waiting; the server sends more
// as it plays, so taking everything could go on.
constexpr int kCollectRounds = 64;

class PulseMonitorSource final : public CaptureSource {
 public:
  explicit PulseMonitorSource(std::uint32_t frames_per_buffer) : fragment_bytes_(frames_per_buffer * 4) {}
  ~PulseMonitorSource() override { close(); }

  StreamDescription format() const override { return mono_float_description(kPulseRate); }

  common::Status open() override {
    const std::string step = "cannot record the default monitor: ";
    auto loaded = pulse_library();
    if (!loaded) return common::fail(step + loaded.error());
    pulse_ = *loaded;
    interrupted_ = false;
    failure_.clear();
    pending_.clear();
    if (auto connected = connect(); !connected) {
      close();
      return common::fail(step + connected.error());
    }
    return {};
  }

  std::size_t read(std::span<float> out) override {
    if (!stream_) return 0;
    std::size_t filled = 0;
    auto quiet_since = Clock::now();
    while (filled < out.size()) {
      if (interrupted_) return 0;
      if (!pending_.empty()) {
        const std::size_t n = std::min(out.size() - filled, pending_.size());
        std::copy_n(pending_.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(filled));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        filled += n;
        continue;
      }
      if (auto taken = take_fragment(); !taken) return end_with(taken.error());
      if (!pending_.empty()) {
        quiet_since = Clock::now();
        asking_ = false;
        continue;
      }
      if (auto waited = wait_for_samples(quiet_since); !waited) return end_with(waited.error());
    }
    // The stream's latency is no guide here: a monitor reports its sink's
    // buffering in it, half a second on an idle sink, while the samples come
    // as they are played.
    collect_waiting();
    first_sample_time_ = clock_.stamp(out.size(), pending_.size(), Clock::now());
    return out.size();
  }

  std::chrono::steady_clock::time_point first_sample_time() const override { return first_sample_time_; }
  std::string failure() const override { return failure_; }

  void interrupt() override {
    std::lock_guard lock(loop_mutex_);
    interrupted_ = true;
    if (mainloop_) pulse_->mainloop_wakeup(mainloop_);
  }

  // Nothing here waits on the server: a frozen one only loses its socket.
  void close() override {
    if (stream_) {
      pulse_->stream_disconnect(stream_);
      pulse_->stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pulse_->context_disconnect(context_);
      pulse_->context_unref(context_);
      context_ = nullptr;
    }
    std::lock_guard lock(loop_mutex_);
    if (mainloop_) pulse_->mainloop_free(mainloop_);
    mainloop_ = nullptr;
  }

 private:
  common::Status connect() {
    pa_mainloop* loop = pulse_->mainloop_new();
    if (!loop) return common::fail("cannot make a PulseAudio main loop");
    {
      std::lock_guard lock(loop_mutex_);
      mainloop_ = loop;
    }
    context_ = pulse_->context_new(pulse_->mainloop_get_api(mainloop_), "Velmora");
    if (!context_) return common::fail("cannot make a PulseAudio context");
    if (pulse_->context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return context_failure();
    const auto deadline = Clock::now() + kConnectWait;
    const auto context_settled = [&] {
      const pa_context_state_t s = pulse_->context_get_state(context_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    };
    if (auto waited = iterate_until(context_settled, deadline); !waited) return waited;
    if (pulse_->context_get_state(context_) != PA_CONTEXT_READY) return context_failure();

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kPulseRate, 1};
    stream_ = pulse_->stream_new(context_, "System Capture", &spec, nullptr);
    if (!stream_) return context_failure();
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = fragment_bytes_;  // small fragments keep the callback's latency near one buffer
    if (pulse_->stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attr, PA_STREAM_ADJUST_LATENCY) < 0)
      return context_failure();
    const auto stream_settled = [&] {
      const pa_stream_state_t s = pulse_->stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    };
    if (auto waited = iterate_until(stream_settled, deadline); !waited) return waited;
    if (pulse_->stream_get_state(stream_) != PA_STREAM_READY) return context_failure();
    clock_.restart();
    return {};
  }

  common::Failure context_failure() const { return common::fail(pulse_->strerror(pulse_->context_errno(context_))); }

  // Runs the main loop until `done` or the deadline; never blocks past it.
  template <class Done>
  common::Status iterate_until(Done done, Clock::time_point deadline) {
    while (!done()) {
      if (interrupted_) return common::fail("interrupted");
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return common::fail("the audio server did not answer within " + std::to_string(kConnectWait.count()) + " s");
      if (pulse_->mainloop_prepare(mainloop_, static_cast<int>(left.count())) < 0 ||
          pulse_->mainloop_poll(mainloop_) < 0 || pulse_->mainloop_dispatch(mainloop_) < 0)
        return common::fail("the PulseAudio main loop failed");
    }
    return {};
  }

  // Moves the fragment the stream holds, if any, to pending_.
  common::Status take_fragment() {
    if (!PA_CONTEXT_IS_GOOD(pulse_->context_get_state(context_)) ||
        !PA_STREAM_IS_GOOD(pulse_->stream_get_state(stream_)))
      return common::fail("the audio server connection ended: " +
                          std::string(pulse_->strerror(pulse_->context_errno(context_))));
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pulse_->stream_peek(stream_, &data, &bytes) < 0)
      return common::fail("the audio server connection ended: " +
                          std::string(pulse_->strerror(pulse_->context_errno(context_))));
    if (bytes == 0) return {};
    const std::size_t frames = bytes / sizeof(float);
    if (data) {
      const auto* samples = static_cast<const float*>(data);
      pending_.insert(pending_.end(), samples, samples + frames);
    } else {
      pending_.insert(pending_.end(), frames, 0.0f);  // a hole the server reports stands for silence
    }
    pulse_->stream_drop(stream_);
    return {};
  }

  // Takes what has come without waiting: what a late reader finds waiting
  // tells how early its samples came. A failure is the next read's to report.
  void collect_waiting() {
    for (int round = 0; round < kCollectRounds; ++round) {
      const std::size_t before = pending_.size();
      if (pulse_->mainloop_iterate(mainloop_, 0, nullptr) < 0 || !take_fragment() || pending_.size() == before) return;
    }
  }

  // Waits for the main loop's next event; past the quiet time it asks the
  // server for its information, and gives up when no answer comes.
  common::Status wait_for_samples(Clock::time_point& quiet_since) {
    const auto now = Clock::now();
    if (!asking_ && now - quiet_since >= kQuietWait) {
      answered_ = false;
      asking_ = true;
      quiet_since = now;
      if (pa_operation* asked = pulse_->context_get_server_info(context_, &on_server_info, this))
        pulse_->operation_unref(asked);
    } else if (asking_ && answered_) {
      asking_ = false;
      quiet_since = now;
    } else if (asking_ && now - quiet_since >= kAnswerWait) {
      return common::fail("the audio server stopped answering");
    }
    const auto limit = quiet_since + (asking_ ? kAnswerWait : kQuietWait);
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(limit - now);
    if (pulse_->mainloop_prepare(mainloop_, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) < 0 ||
        pulse_->mainloop_poll(mainloop_) < 0 || pulse_->mainloop_dispatch(mainloop_) < 0)
      return common::fail("the PulseAudio main loop failed");
    return {};
  }

  static void on_server_info(pa_context*, const pa_server_info*, void* self) {
    static_cast<PulseMonitorSource*>(self)->answered_ = true;
  }

  std::size_t end_with(const std::string& cause) {
    if (interrupted_) return 0;
    failure_ = cause;
    common::log::warning("⚠️  PulseAudio capture ended: " + cause);
    return 0;
  }

  std::uint32_t fragment_bytes_;
  const PulseLibrary* pulse_ = nullptr;  // set by open(); a main loop implies it
  std::mutex loop_mutex_;                // mainloop_ against interrupt() from another thread
  pa_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::atomic<bool> interrupted_{false};
  std::deque<float> pending_;
  SampleClock clock_{kPulseRate};
  bool asking_ = false;
  bool answered_ = false;
  std::string failure_;
  std::chrono::steady_clock::time_point first_sample_time_;
};

}  // namespace

common::Result<std::unique_ptr<CaptureSource>> make_pulse_monitor_source(std::uint32_t frames_per_buffer) {
  return std::unique_ptr<CaptureSource>(std::make_unique<PulseMonitorSource>(frames_per_buffer));
}

}  // namespace platform::audio
