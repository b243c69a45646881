#pragma once
// The commands of the capture loop and the state that the loop shares with
// the device's I/O callback.

#include "capture/system_audio/capture_timeline.hpp"
#include "common/channel.hpp"
#include "common/result.hpp"
#include "platform/audio/core_audio.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace orvale::audio_capture {

enum class ControlCommand : std::uint8_t {
  Start = 0,  // begin delivering samples: switch the recording flag on
  Stop = 1,   // stop delivering and end the capture loop
};

using SampleBuffer = std::vector<float>;

// What a recording reports while it records: from the capture loop's thread,
// the device stopped delivering (the loop then builds a new one each second),
// a new device took over after a gap the file holds as silence, or the
// recording stopped while capture was still down; from the record thread, a
// write to the file failed, which ends the capture.
struct CaptureEvent {
  enum class Kind { ended, resumed, not_resumed, write_failed };
  Kind kind;
  std::string message;
};
using CaptureListener = std::function<void(const CaptureEvent&)>;

// Owned by the capture loop for its whole life; the I/O callback gets its
// address as client data and only reads the flag and sends.
struct AudioState {
  common::Sender<SampleBuffer> audio_sender;
  common::Receiver<ControlCommand> control_receiver;
  // Retained; released at the loop's teardown.
  platform::audio::AudioFormatRef format = nullptr;
  std::atomic<bool> recording{false};
  // Used by the I/O callback alone: where delivered buffers fall on the
  // recording's clock (left disabled, buffers are sent as they come).
  CaptureTimeline timeline;
  // Told once, before the loop waits for commands, whether the device
  // started; a device that did not start will never deliver a buffer.
  std::promise<common::Status> device_started;
  // Where the last buffer the callback took ends, in nanoseconds of the
  // steady clock: the start of a gap when the device dies.
  std::atomic<std::uint64_t> delivered_until_ns{0};
  // Set by the I/O callback when the record task refused a buffer: it has
  // ended on a failed write, and the loop ends the capture.
  std::atomic<bool> record_ended{false};
  CaptureListener listener;
};

}  // namespace orvale::audio_capture
