#pragma once
// Where the hardware layer's taps take their audio from, and the hooks
// through which tests make it misbehave. A tap takes the source and hooks set
// when it is created; devices follow their tap.
//
// Sources:
// - pulse_monitor (the default): the default PulseAudio sink's monitor, that
//   is everything the machine plays, as float32 48,000 Hz mono (PipeWire's
//   pulse server works the same). PULSE_SERVER chooses the server as usual.
// - wav_file: a WAV file mixed to mono float at its own rate, delivered in
//   real time (paced) or as fast as the callback takes it, after `lead_in`
//   of silence delivered in real time (time for a recorder to switch its
//   delivery on). While `hold` answers true the lead-in runs on, a buffer at
//   a time; once it answers false the file follows and it is not asked again.
//   After the last sample nothing more is delivered and on_end runs once.
// The environment variable VELMORA_SYSTEM_AUDIO_WAV, when set to a path,
// makes the paced WAV source the default.

#include "common/result.hpp"
#include "platform/audio/core_audio.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace platform::audio {

struct SourceConfig {
  enum class Kind { pulse_monitor, wav_file };
  Kind kind = Kind::pulse_monitor;
  std::string wav_path;
  bool paced = true;
  std::chrono::milliseconds lead_in{0};
  std::uint32_t frames_per_buffer = 480;  // 10 ms at 48 kHz
  std::function<void()> on_end;
  // For tests, which release the signal on an event rather than after a time;
  // the program sets none.
  std::function<bool()> hold;
};

// The calls of the layer that a hook can make fail.
enum class HookedCall { create_tap, tap_uid, tap_format, aggregate_device, io_proc, device_start };

// How a test makes the layer behave as a broken server or driver would; the
// program sets none. An empty member changes nothing.
struct LayerHooks {
  // A status other than kNoError makes that call fail with it. Runs under the
  // layer's lock: it must not call the layer.
  std::function<OSStatus(HookedCall)> fail;
  // Sees, and may spoil, every buffer a started device delivers.
  std::function<void(AudioBufferList&)> buffer;
  // Runs as a device stops, before its thread is joined.
  std::function<void()> stopping;
  // Asked before each buffer a started device delivers; a cause in the
  // answer ends its source with that cause, as a server that went away.
  std::function<std::string()> lose;
};

void set_system_audio_source(SourceConfig config);
void set_layer_hooks(LayerHooks hooks);
// Back to the default source and no hooks.
void reset_system_audio();

// One stream of mono float samples behind a tap.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  virtual StreamDescription format() const = 0;
  // Connects, waiting at most a few seconds for a server; a failure (its
  // readable cause) leaves the device unstarted.
  virtual common::Status open() = 0;
  // Fills `out` with the next samples, waiting as the source's clock says.
  // Returns how many were written; 0 when the source has nothing more, was
  // interrupted, or failed: a server that went away or stopped answering for
  // a few seconds. No read waits on a server longer than that.
  virtual std::size_t read(std::span<float> out) = 0;
  // Why the last read gave 0: empty when the source simply ended or was
  // interrupted.
  virtual std::string failure() const { return {}; }
  // Makes reads return 0 soon, a waiting one too; a source may first hand
  // over what it had already captured. May be called from any thread.
  virtual void interrupt() = 0;
  // When the first sample of the last read was captured, on the steady clock.
  virtual std::chrono::steady_clock::time_point first_sample_time() const = 0;
  // Never waits on a server.
  virtual void close() = 0;
};

common::Result<std::unique_ptr<CaptureSource>> make_pulse_monitor_source(std::uint32_t frames_per_buffer);
common::Result<std::unique_ptr<CaptureSource>> make_wav_file_source(const std::string& path, bool paced,
                                                                    std::chrono::milliseconds lead_in,
                                                                    std::function<bool()> hold);

// The linear-PCM float description of mono samples at `rate`.
StreamDescription mono_float_description(double rate);

}  // namespace platform::audio
