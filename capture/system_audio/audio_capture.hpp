#pragma once
// The commands of the capture loop and the state it delivers through.
//
// The capture loop (capture_loop.hpp) is written against our own source
// interface, platform::audio::CaptureSource: it opens a source, reads its
// buffers on a thread of its own, obeys ControlCommand values, and replaces
// a source that failed. The Core-Audio shape of a process tap, an aggregate
// device and its I/O callback is one adapter that gives the loop its sources:
// the module orvale::audio_capture::macos (tap_capture.hpp), with the names
// setup_audio_device, DeviceSetup, io_proc and run_audio_loop.

#include "capture/system_audio/capture_timeline.hpp"
#include "common/channel.hpp"
#include "common/result.hpp"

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
// the source stopped delivering (the loop then opens a new one each second),
// a new source took over after a gap the file holds as silence, or the
// recording stopped while capture was still down; from the record thread, a
// write to the file failed, which ends the capture.
struct CaptureEvent {
  enum class Kind { ended, resumed, not_resumed, write_failed };
  Kind kind;
  std::string message;
};
using CaptureListener = std::function<void(const CaptureEvent&)>;

// Owned by the capture loop for its whole life; the thread that reads the
// source delivers through it (deliver, capture_loop.hpp).
struct AudioState {
  common::Sender<SampleBuffer> audio_sender;
  common::Receiver<ControlCommand> control_receiver;
  // The rate the sources deliver at; a new source at another rate is refused.
  double sample_rate = 48000.0;
  std::atomic<bool> recording{false};
  // Set at Stop, just before the flag goes off: what the source had captured
  // until then is still delivered as the loop drains it.
  std::atomic<bool> stopping{false};
  // Used by the delivering thread alone: where delivered buffers fall on the
  // recording's clock (left disabled, buffers are sent as they come).
  CaptureTimeline timeline;
  // Told once, before the loop waits for commands, whether the source
  // opened; a source that did not open will never deliver a buffer.
  std::promise<common::Status> device_started;
  // Where the last buffer delivered ends, in nanoseconds of the steady
  // clock: the start of a gap when the source dies.
  std::atomic<std::uint64_t> delivered_until_ns{0};
  // Set when the record task refused a buffer: it has ended on a failed
  // write, and the loop ends the capture.
  std::atomic<bool> record_ended{false};
  CaptureListener listener;
};

}  // namespace orvale::audio_capture
