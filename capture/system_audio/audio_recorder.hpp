#pragma once
// capture/system_audio: namespace orvale (AudioRecorder, audio_capture), the system-audio recording.
// AudioRecorder: records the system audio into a WAV file of the recording
// format (68-byte extensible header, 32-bit float samples).
//
// Start builds the pipeline: a source of the Core-Audio-shaped adapter (a tap
// and an aggregate device), the capture loop over it on a thread of its own
// (fed ControlCommand values), and the record task on another thread that
// writes the buffers the loop delivers. Both
// threads are owned by the recorder and joined when it stops or goes away.
// A write that fails while recording is told to the capture listener, and
// the capture ends as soon as its next buffer is refused.
// Everything that can fail before audio flows fails the start: the device,
// its callback and start, the file (created, or reopened when appending) and
// the resampler. Stop ends the capture first, then lets the record task write
// every buffer already captured and finalise the file, and waits for both.
//
// Messages on standard output: "Started recording to: <path>" (or "Resumed"
// when appending to an existing file), "Recording stopped and saved
// successfully"; on standard error: "Recording error: <error>" and
// "Recording task failed: <cause>".

#include "capture/system_audio/audio_capture.hpp"
#include "common/wav_reader.hpp"
#include "common/wav_writer.hpp"
#include "speech/dsp/resampler.hpp"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace orvale {

struct RecordingConfig {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 1;
  std::uint16_t bits_per_sample = 32;  // samples are 32-bit floats; other widths are refused
  bool append = false;                 // keep an existing file's samples and continue after them
};

// What a running recorder holds. Declared in the order that makes a plain
// destruction safe: the control sender goes first (the capture loop ends on
// the closed channel), then the capture thread is joined, then the record
// thread is asked to stop (its stop token) and joined.
struct RecorderState {
  std::jthread record_thread;
  std::jthread capture_thread;
  std::future<common::Status> record_result;
  common::Sender<audio_capture::ControlCommand> control_sender;
};

class AudioRecorder {
 public:
  AudioRecorder() = default;
  AudioRecorder(AudioRecorder&& other) noexcept
      : state_(std::exchange(other.state_, std::nullopt)), listener_(std::move(other.listener_)) {}
  AudioRecorder& operator=(AudioRecorder&&) = delete;
  // A recorder dropped while recording stops as stop_recording does (every
  // captured buffer written, the file finalised), without its messages.
  ~AudioRecorder();

  // `origin`: where the file's clock starts; a recording started together
  // with another one shares its instant.
  common::Status start_recording_with_config(
      const std::string& path, const RecordingConfig& config,
      std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now());
  common::Status stop_recording();
  bool is_recording() const { return state_.has_value(); }
  // Told when capture ends, resumes, or is still down at the stop, and when
  // a write to the file fails before the stop (which ends the capture; the
  // stop then answers that failure); takes effect at the next start.
  void set_capture_listener(audio_capture::CaptureListener listener) { listener_ = std::move(listener); }

  // Writes buffers from `audio` until the channel closes or a stop is
  // requested, then writes what is still queued and finalises the file.
  static common::Status record_audio_task(common::wav::FloatWavWriter writer,
                                          std::optional<resampler::Resampler> resampler,
                                          common::Receiver<audio_capture::SampleBuffer> audio, std::stop_token stop);

  // Reopens a recording: reads its samples, creates the file afresh with the
  // expected format and writes them back, so new samples follow the old.
  static common::Result<common::wav::FloatWavWriter> create_appending_writer(const std::string& path,
                                                                             const common::wav::WavFormat& expected);

 private:
  // Ends the capture, then the record task, and joins both; the future is
  // ready with the record task's outcome.
  static std::future<common::Status> finish(RecorderState state);

  std::optional<RecorderState> state_;
  audio_capture::CaptureListener listener_;
};

}  // namespace orvale
