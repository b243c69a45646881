#pragma once
// The Core-Audio-shaped adapter of the capture loop: system audio through the
// hardware layer's mono global process tap, a private aggregate device that
// carries it, and the device's I/O callback, presented to the loop as a
// platform::audio::CaptureSource.
//
// Every step whose failure the platform reports returns an error naming the
// step and the status, so a recorder can refuse to start instead of
// recording silence.

#include "capture/system_audio/audio_capture.hpp"
#include "platform/audio/core_audio.hpp"
#include "platform/audio/system_audio_source.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace orvale::audio_capture::macos {

// Owns an aggregate device and its tap; releasing destroys the device first
// and the tap second.
class DeviceSetup {
 public:
  DeviceSetup(platform::audio::AudioObjectID device, platform::audio::AudioObjectID tap) : device_(device), tap_(tap) {}
  DeviceSetup(DeviceSetup&& other) noexcept;
  DeviceSetup& operator=(DeviceSetup&&) = delete;
  DeviceSetup(const DeviceSetup&) = delete;
  ~DeviceSetup();

  platform::audio::AudioObjectID device() const { return device_; }
  platform::audio::AudioObjectID tap() const { return tap_; }
  void release_device();
  void release_tap();

 private:
  platform::audio::AudioObjectID device_;
  platform::audio::AudioObjectID tap_;
};

common::Result<DeviceSetup> setup_audio_device(bool tap_autostart);

// The tap's stream description, and the format object made from it.
common::Result<platform::audio::StreamDescription> read_tap_stream_format(platform::audio::AudioObjectID tap);
common::Result<platform::audio::AudioFormatRef> make_audio_format(const platform::audio::StreamDescription& format);

// What the I/O callback hands to its tap's source: a copy of each buffer
// the device delivers while delivery is on, with the capture time of its
// first sample (the input time's host_time, nanoseconds of the steady clock).
struct TapInbox {
  const std::atomic<bool>* delivering = nullptr;  // the loop's recording flag; null: always on
  std::mutex mutex;
  std::condition_variable arrived;
  struct Buffer {
    SampleBuffer samples;
    std::uint64_t first_sample_ns;
  };
  std::deque<Buffer> buffers;
};

// The device I/O callback, with a TapInbox as client data: while delivery is
// on, copies the first input buffer as 32-bit floats into the inbox; a
// missing, empty or misaligned buffer is reported and dropped. Never touches
// a file or waits for the reader. Always returns 0.
platform::audio::OSStatus io_proc(platform::audio::AudioObjectID device, const platform::audio::AudioTimeStamp* now,
                                  const platform::audio::AudioBufferList* input,
                                  const platform::audio::AudioTimeStamp* input_time,
                                  platform::audio::AudioBufferList* output,
                                  const platform::audio::AudioTimeStamp* output_time, void* client_data);

// A new tap and aggregate device, and the format object made from the tap's
// stream format, as a source: opening it registers io_proc and starts the
// device ("Failed to register the audio device callback: …", "Failed to
// start the audio device: …"); closing it stops and destroys the device; the
// tap and the format object go with the source. Its reads wait for the
// callback's buffers, and end with the device's failure once the device
// says it died. `delivering`: the flag io_proc follows.
common::Result<std::unique_ptr<platform::audio::CaptureSource>> open_tap_source(const std::atomic<bool>* delivering);

// The capture loop (capture_loop.hpp) over a source of open_tap_source made
// with the state's recording flag, replacing it with new taps and devices
// when it dies. Blocks until the loop ends.
void run_audio_loop(std::unique_ptr<platform::audio::CaptureSource> source, std::unique_ptr<AudioState> state);

}  // namespace orvale::audio_capture::macos
