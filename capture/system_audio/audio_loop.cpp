/*
 * Drives a Core Audio device for a recording. The I/O callback copies the tap's first buffer into
 * sample buffers for the audio channel, pads any gap the timeline reports with silence, and notes
 * where delivery ended. run_audio_loop starts the device, reports through device_started whether
 * it started, and then obeys Start and Stop commands. While recording, it checks the device's
 * failure property every 250 ms. On a failure it stops and drops the device, remembers where
 * delivery stopped, and tries a fresh tap and device each second until one at the same rate
 * starts. On exit it stops the device, pads with silence up to the stop time, and resets its
 * channel ends.
 */
#include "capture/system_audio/tap_capture.hpp"

#include "common/log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace orvale::audio_capture::macos {
namespace pa = platform::audio;

namespace {

// One second of frames at 48 kHz, and the largest silence buffer send_silence sends at once.
constexpr std::uint64_t kSilencePieceFrames = 48000;
// While it records, the loop looks this often whether the device still
// delivers, and, once it has died, tries a new one this often.
constexpr auto kWatchInterval = std::chrono::milliseconds(250);
constexpr auto kRetryInterval = std::chrono::seconds(1);

// In pieces of at most a second, so a long gap needs no huge buffer.
void send_silence(AudioState& state, std::uint64_t frames) {
  // Each pass sends min(frames, 48000) zero samples and subtracts the same amount, so 100000
  // frames go out as 48000, 48000 and 4000. A refused send ends the loop and drops the rest.
  for (; frames > 0; frames -= std::min(frames, kSilencePieceFrames))
    if (!state.audio_sender.send(SampleBuffer(static_cast<std::size_t>(std::min(frames, kSilencePieceFrames)), 0.0f)))
      return;
}

// Nanoseconds since the steady clock's epoch, the scale on which lost_ns and stopped_ns are kept
// and compared with delivered_until_ns.
std::uint64_t steady_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Nanoseconds as seconds with one decimal, so 1500000000 becomes "1.5". Any 64-bit value fits the
// 32-byte buffer at this format.
std::string seconds_text(std::uint64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / 1e9);
  return text;
}

// Resumed events are logged as progress lines and the other kinds as warnings. The listener, if
// set, is then called on the loop's own thread.
void report(AudioState& state, CaptureEvent::Kind kind, const std::string& message) {
  if (kind == CaptureEvent::Kind::resumed)
    common::log::progress(message);
  else
    common::log::warning("⚠️  " + message);
  if (state.listener) state.listener(CaptureEvent{kind, message});
}

// Reads a CF string property in the global scope and main element, and gives nullopt when the read
// fails. The string is released once its value is copied out, so the caller owns nothing.
std::optional<std::string> read_text_property(pa::AudioObjectID object, std::uint32_t selector) {
  const pa::PropertyAddress address{selector, pa::kGlobalScope, pa::kMainElement};
  platform::cf::StringRef text = nullptr;
  std::uint32_t size = sizeof text;
  if (pa::get_property_data(object, address, 0, nullptr, &size, &text) != pa::kNoError) return std::nullopt;
  auto value = platform::cf::string_value(text);
  platform::cf::release(text);
  return value;
}

// Why the device delivers nothing, as the layer tells it; empty while it delivers.
std::string device_failure(pa::AudioObjectID device) {
  return read_text_property(device, pa::kDeviceFailureSelector).value_or("");
}

// Registers io_proc with the state as its client data, then starts the device. proc is an output
// and receives the IO proc id that device_stop needs later. On a failed start, the device's own
// failure text is preferred over the bare status.
common::Status start_device(DeviceSetup& setup, AudioState& state, pa::IoProcId& proc) {
  pa::OSStatus status = pa::create_io_proc_id(setup.device(), &io_proc, &state, &proc);
  if (status != pa::kNoError)
    return common::fail("Failed to register the audio device callback: status " + pa::status_text(status));
  if (status = pa::device_start(setup.device(), proc); status != pa::kNoError) {
    const std::string cause = device_failure(setup.device());
    return common::fail("Failed to start the audio device: " +
                        (cause.empty() ? "status " + pa::status_text(status) : cause));
  }
  return {};
}

// A new tap and device in place of one that died, delivering into the same state.
std::optional<DeviceSetup> restart_capture(AudioState& state, pa::IoProcId& proc) {
  auto setup = setup_audio_device(false);
  if (!setup) return std::nullopt;
  auto format = read_tap_stream_format(setup->tap());
  // A tap whose rate differs from the current format is refused, since the timeline and the file
  // stay at the old rate. The nullopt makes the loop retry a second later.
  if (!format || (state.format && format->sample_rate != state.format->sample_rate())) return std::nullopt;
  if (!start_device(*setup, state, proc)) return std::nullopt;
  return std::move(setup).value();
}

}  // namespace

// Runs on the audio layer's thread for each input cycle. It returns 0 in every case, so a bad
// buffer only logs and loses that one cycle.
pa::OSStatus io_proc(pa::AudioObjectID, const pa::AudioTimeStamp*, const pa::AudioBufferList* input,
                     const pa::AudioTimeStamp* input_time, pa::AudioBufferList*, const pa::AudioTimeStamp*,
                     void* client_data) {
  auto* state = static_cast<AudioState*>(client_data);
  // Buffers that arrive while the flag is off are dropped, not queued.
  if (!state->recording.load(std::memory_order_relaxed)) return 0;
  // Only the first buffer is taken: the tap is mono.
  const pa::AudioBuffer* buffer = input && input->buffer_count > 0 ? &input->buffers[0] : nullptr;
  if (!buffer || !buffer->data || buffer->byte_size == 0) {
    common::log::warning("Error processing buffer: Invalid buffer data");
    return 0;
  }
  if (buffer->byte_size % sizeof(float) != 0) {
    common::log::warning("Error processing buffer: Buffer size is not aligned with f32");
    return 0;
  }
  // The buffer holds floats, so a 4096-byte buffer is 1024 frames.
  const std::size_t frames = buffer->byte_size / sizeof(float);
  // Silence fills any gap the timeline finds before this buffer's host time, so the buffer lands
  // at its place on the recording's clock.
  if (input_time) send_silence(*state, state->timeline.silence_before(input_time->host_time, frames));
  if (input_time) {
    const double rate = state->format ? state->format->sample_rate() : 48000.0;
    // The end of this buffer is its host time plus the frames at the format's rate, or 48 kHz
    // without a format. For example, 480 frames at 48000 Hz add 10000000 ns. The watch loop takes
    // this value as the start of a gap.
    state->delivered_until_ns.store(input_time->host_time + static_cast<std::uint64_t>(frames * 1e9 / rate),
                                    std::memory_order_relaxed);
  }
  SampleBuffer samples(frames);
  std::memcpy(samples.data(), buffer->data, buffer->byte_size);
  // A refused send means the record task has ended. exchange lets only the first refusal log, and
  // it raises record_ended, which the watch loop turns into the end of the capture.
  if (!state->audio_sender.send(std::move(samples)) && !state->record_ended.exchange(true))
    common::log::warning(std::string("Failed to send audio data: ") + common::kClosedChannelText);
  return 0;
}

void run_audio_loop(DeviceSetup setup, std::unique_ptr<AudioState> state) {
  std::optional<DeviceSetup> current(std::move(setup));
  pa::IoProcId proc = 0;
  const common::Status started = start_device(*current, *state, proc);
  bool device_running = started.ok();
  if (!device_running) current->release_device();  // a device that did not start is destroyed at once
  // Set exactly once, after the first start, even when that start failed. The loop still runs, so
  // that a Stop or a closed channel can end it.
  state->device_started.set_value(started);

  std::uint64_t stopped_ns = 0;
  std::uint64_t lost_ns = 0;  // where a capture that died left off; 0 while none is down
  while (true) {
    ControlCommand command{};
    // Waits one second for a command while a capture is down and a quarter second otherwise. A
    // timeout falls through to the watch below.
    const auto got = state->control_receiver.recv_for(lost_ns ? kRetryInterval : kWatchInterval, command);
    // A closed control channel leaves stopped_ns at 0, so no trailing silence and no not_resumed
    // report follow.
    if (got == common::RecvStatus::closed) break;
    if (got == common::RecvStatus::value) {
      if (command == ControlCommand::Start) {
        state->recording.store(true);
        common::log::progress("Audio capture started");
        continue;
      }
      // Any command other than Start stops the capture.
      state->recording.store(false);
      stopped_ns = steady_ns();
      common::log::progress("Audio capture stopped");
      break;
    }
    // Nothing is watched or retried while the flag is off.
    if (!state->recording.load()) continue;
    if (state->record_ended.load()) {
      state->recording.store(false);
      common::log::progress("Audio capture stopped: the recording could not be written");
      break;
    }
    if (device_running) {
      // An empty failure text means the device still delivers.
      const std::string cause = device_failure(current->device());
      if (cause.empty()) continue;
      pa::device_stop(current->device(), proc);
      current.reset();
      device_running = false;
      const std::uint64_t delivered = state->delivered_until_ns.load();
      // The gap starts where the last buffer ended, or now if nothing was ever delivered.
      lost_ns = delivered != 0 ? delivered : steady_ns();
      report(*state, CaptureEvent::Kind::ended, "System audio capture ended: " + cause + "; reconnecting");
    } else if (lost_ns != 0) {
      auto fresh = restart_capture(*state, proc);
      if (!fresh) continue;
      current.emplace(std::move(*fresh));
      device_running = true;
      const std::uint64_t now = steady_ns();
      report(*state, CaptureEvent::Kind::resumed,
             "System audio capture resumed after a gap of " + seconds_text(now > lost_ns ? now - lost_ns : 0) +
                 " s, which the recording holds as silence");
      lost_ns = 0;
    }
  }

  if (device_running) {
    pa::device_stop(current->device(), proc);
    current->release_device();
  }
  // The callback has returned for good: the file runs on to the stop, even
  // when the server went quiet before it.
  if (stopped_ns != 0) send_silence(*state, state->timeline.silence_until(stopped_ns));
  // If capture was still down at the stop, the time from its loss to the stop is reported as the
  // silent end of the recording.
  if (stopped_ns != 0 && lost_ns != 0)
    report(*state, CaptureEvent::Kind::not_resumed,
           "System audio capture did not resume: the last " +
               seconds_text(stopped_ns > lost_ns ? stopped_ns - lost_ns : 0) + " s of the recording are silence");
  // The channel ends are reset last, after the final silence has been sent.
  current.reset();
  platform::cf::release(state->format);
  state->format = nullptr;
  state->audio_sender.reset();
  state->control_receiver.reset();
}

}  // namespace orvale::audio_capture::macos
