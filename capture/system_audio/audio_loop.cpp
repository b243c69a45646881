#include "capture/system_audio/tap_capture.hpp"

#include "common/log.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orvale::audio_capture::macos {
namespace pa = platform::audio;

namespace {

constexpr std::uint64_t kSilencePieceFrames = 48000;

// In pieces of at most a second, so a long gap needs no huge buffer.
void send_silence(AudioState& state, std::uint64_t frames) {
  for (; frames > 0; frames -= std::min(frames, kSilencePieceFrames))
    if (!state.audio_sender.send(SampleBuffer(static_cast<std::size_t>(std::min(frames, kSilencePieceFrames)), 0.0f)))
      return;
}

std::uint64_t steady_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

pa::OSStatus io_proc(pa::AudioObjectID, const pa::AudioTimeStamp*, const pa::AudioBufferList* input,
                     const pa::AudioTimeStamp* input_time, pa::AudioBufferList*, const pa::AudioTimeStamp*,
                     void* client_data) {
  auto* state = static_cast<AudioState*>(client_data);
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
  const std::size_t frames = buffer->byte_size / sizeof(float);
  if (input_time) send_silence(*state, state->timeline.silence_before(input_time->host_time, frames));
  SampleBuffer samples(frames);
  std::memcpy(samples.data(), buffer->data, buffer->byte_size);
  if (!state->audio_sender.send(std::move(samples)))
    common::log::warning(std::string("Failed to send audio data: ") + common::kClosedChannelText);
  return 0;
}

void run_audio_loop(DeviceSetup setup, std::unique_ptr<AudioState> state) {
  pa::IoProcId proc = 0;
  pa::OSStatus status = pa::create_io_proc_id(setup.device(), &io_proc, state.get(), &proc);
  common::Status started;
  if (status != pa::kNoError) {
    started = common::fail("Failed to register the audio device callback: status " + pa::status_text(status));
  } else if (status = pa::device_start(setup.device(), proc); status != pa::kNoError) {
    started = common::fail("Failed to start the audio device: status " + pa::status_text(status));
  }
  const bool device_running = started.ok();
  if (!device_running) setup.release_device();  // a device that did not start is destroyed at once
  state->device_started.set_value(started);

  std::uint64_t stopped_ns = 0;
  while (auto command = state->control_receiver.recv()) {
    if (*command == ControlCommand::Start) {
      state->recording.store(true);
      common::log::progress("Audio capture started");
    } else {
      state->recording.store(false);
      stopped_ns = steady_ns();
      common::log::progress("Audio capture stopped");
      break;
    }
  }

  if (device_running) {
    pa::device_stop(setup.device(), proc);
    setup.release_device();
  }
  // The callback has returned for good: the file runs on to the stop, even
  // when the server went quiet before it.
  if (stopped_ns != 0) send_silence(*state, state->timeline.silence_until(stopped_ns));
  setup.release_tap();
  platform::cf::release(state->format);
  state->format = nullptr;
  state->audio_sender.reset();
  state->control_receiver.reset();
}

}  // namespace orvale::audio_capture::macos
