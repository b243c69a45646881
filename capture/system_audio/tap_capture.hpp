#pragma once
// System-audio capture through the hardware layer: a mono global process tap,
// a private aggregate device that carries it, the device's I/O callback and
// the capture loop that obeys ControlCommand values.
//
// Every step whose failure the platform reports returns an error naming the
// step and the status, so a recorder can refuse to start instead of
// recording silence.

#include "capture/system_audio/audio_capture.hpp"

#include <memory>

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

// Registers io_proc with the state, starts the device and obeys commands
// until Stop or a closed control channel; then stops and destroys the device,
// destroys the tap, releases the format and drops both channel ends. Blocks.
// While recording it looks every 250 ms whether the device still delivers;
// when it has died (its server went away or stopped answering) the loop
// reports it to the state's listener, then builds a new tap and device each
// second until one starts, and reports the gap, which the timeline fills with
// silence. No step waits on a server for more than a few seconds, so a
// command waits at most that long.
void run_audio_loop(DeviceSetup setup, std::unique_ptr<AudioState> state);

// The device I/O callback: while recording, copies the first input buffer
// as 32-bit floats and sends it, preceded by the silence the state's timeline
// puts before it (from the input time's host_time). Always returns 0.
platform::audio::OSStatus io_proc(platform::audio::AudioObjectID device, const platform::audio::AudioTimeStamp* now,
                                  const platform::audio::AudioBufferList* input,
                                  const platform::audio::AudioTimeStamp* input_time,
                                  platform::audio::AudioBufferList* output,
                                  const platform::audio::AudioTimeStamp* output_time, void* client_data);

}  // namespace orvale::audio_capture::macos
