#include "capture/system_audio/capture_loop.hpp"

#include "common/log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace orvale::audio_capture {
namespace pa = platform::audio;

namespace {

constexpr std::uint64_t kSilencePieceFrames = 48000;
constexpr std::size_t kFramesPerRead = 480;  // 10 ms at 48 kHz
// While it records, the loop looks this often whether the source still
// delivers, and, once it has failed, tries a new one this often.
constexpr auto kWatchInterval = std::chrono::milliseconds(250);
constexpr auto kRetryInterval = std::chrono::seconds(1);

std::uint64_t nanoseconds(std::chrono::steady_clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

std::uint64_t steady_ns() { return nanoseconds(std::chrono::steady_clock::now()); }

// In pieces of at most a second, so a long gap needs no huge buffer.
void send_silence(AudioState& state, std::uint64_t frames) {
  for (; frames > 0; frames -= std::min(frames, kSilencePieceFrames))
    if (!state.audio_sender.send(SampleBuffer(static_cast<std::size_t>(std::min(frames, kSilencePieceFrames)), 0.0f)))
      return;
}

std::string seconds_text(std::uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / 1e9);
  return text;
}

void report(AudioState& state, CaptureEvent::Kind kind, const std::string& message) {
  if (kind == CaptureEvent::Kind::resumed)
    common::log::progress(message);
  else
    common::log::warning("⚠️  " + message);
  if (state.listener) state.listener(CaptureEvent{kind, message});
}

// One open source and the thread that reads it until it gives nothing more.
class SourceReader {
 public:
  SourceReader(std::unique_ptr<pa::CaptureSource> source, AudioState& state) : source_(std::move(source)) {
    thread_ = std::thread([this, &state] {
      std::vector<float> samples(kFramesPerRead);
      while (const std::size_t n = source_->read(samples)) {
        deliver(state, std::span<const float>(samples.data(), n), nanoseconds(source_->first_sample_time()));
      }
      finished_.store(true);
    });
  }
  SourceReader(const SourceReader&) = delete;
  SourceReader& operator=(const SourceReader&) = delete;
  ~SourceReader() {
    source_->interrupt();
    if (thread_.joinable()) thread_.join();
    source_->close();
  }

  // Why the source stopped delivering; empty while it delivers, or when it simply ended.
  std::string failure() {
    if (!finished_.load()) return {};
    if (thread_.joinable()) thread_.join();  // its last read has returned: failure() is settled
    return source_->failure();
  }

 private:
  std::unique_ptr<pa::CaptureSource> source_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// A new source in place of one that failed, delivering into the same state.
std::unique_ptr<SourceReader> reopen_source(const SourceFactory& reopen, AudioState& state) {
  auto fresh = reopen();
  if (!fresh) return nullptr;
  if ((*fresh)->format().sample_rate != state.sample_rate) return nullptr;
  if (!(*fresh)->open()) {
    (*fresh)->close();
    return nullptr;
  }
  return std::make_unique<SourceReader>(std::move(fresh).value(), state);
}

}  // namespace

void deliver(AudioState& state, std::span<const float> samples, std::uint64_t first_sample_ns) {
  if (!state.recording.load(std::memory_order_relaxed) && !state.stopping.load(std::memory_order_relaxed)) return;
  send_silence(state, state.timeline.silence_before(first_sample_ns, samples.size()));
  state.delivered_until_ns.store(
      first_sample_ns + static_cast<std::uint64_t>(static_cast<double>(samples.size()) * 1e9 / state.sample_rate),
      std::memory_order_relaxed);
  if (!state.audio_sender.send(SampleBuffer(samples.begin(), samples.end())) && !state.record_ended.exchange(true))
    common::log::warning(std::string("Failed to send audio data: ") + common::kClosedChannelText);
}

void run_capture_loop(std::unique_ptr<pa::CaptureSource> source, SourceFactory reopen,
                      std::unique_ptr<AudioState> state) {
  std::unique_ptr<SourceReader> reader;
  const common::Status opened = source->open();
  if (opened)
    reader = std::make_unique<SourceReader>(std::move(source), *state);
  else
    source->close();  // a source that did not open is closed at once
  state->device_started.set_value(opened);

  std::uint64_t stopped_ns = 0;
  std::uint64_t lost_ns = 0;  // where a capture that failed left off; 0 while none is down
  while (true) {
    ControlCommand command{};
    const auto got = state->control_receiver.recv_for(lost_ns ? kRetryInterval : kWatchInterval, command);
    if (got == common::RecvStatus::closed) break;
    if (got == common::RecvStatus::value) {
      if (command == ControlCommand::Start) {
        state->recording.store(true);
        common::log::progress("Audio capture started");
        continue;
      }
      state->stopping.store(true);  // before the flag: what was captured until now still goes out
      state->recording.store(false);
      stopped_ns = steady_ns();
      common::log::progress("Audio capture stopped");
      break;
    }
    if (!state->recording.load()) continue;
    if (state->record_ended.load()) {
      state->recording.store(false);
      common::log::progress("Audio capture stopped: the recording could not be written");
      break;
    }
    if (reader) {
      const std::string cause = reader->failure();
      if (cause.empty()) continue;
      reader.reset();
      const std::uint64_t delivered = state->delivered_until_ns.load();
      lost_ns = delivered != 0 ? delivered : steady_ns();
      report(*state, CaptureEvent::Kind::ended, "System audio capture ended: " + cause + "; reconnecting");
    } else if (lost_ns != 0) {
      reader = reopen_source(reopen, *state);
      if (!reader) continue;
      const std::uint64_t now = steady_ns();
      report(*state, CaptureEvent::Kind::resumed,
             "System audio capture resumed after a gap of " + seconds_text(now > lost_ns ? now - lost_ns : 0) +
                 " s, which the recording holds as silence");
      lost_ns = 0;
    }
  }

  // Nothing delivers any more: the file runs on to the stop, even when the
  // server went quiet before it.
  reader.reset();
  if (stopped_ns != 0) send_silence(*state, state->timeline.silence_until(stopped_ns));
  if (stopped_ns != 0 && lost_ns != 0)
    report(*state, CaptureEvent::Kind::not_resumed,
           "System audio capture did not resume: the last " +
               seconds_text(stopped_ns > lost_ns ? stopped_ns - lost_ns : 0) + " s of the recording are silence");
  source.reset();
  state->audio_sender.reset();
  state->control_receiver.reset();
}

}  // namespace orvale::audio_capture
