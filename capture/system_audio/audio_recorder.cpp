/*
 * Starts and stops a system audio recording. A start opens a tap source, builds a resampler when
 * the source rate differs from the file's, and runs the capture loop on its own thread. It waits
 * up to five seconds for the loop to report the source opened, then opens the WAV writer and a
 * record task that reads the audio channel into the file. The control sender, both threads and the
 * task's future live in state_. finish ends the capture before stopping the record task, so
 * captured buffers reach the file, and both stop and the destructor go through it.
 */
#include "capture/system_audio/audio_recorder.hpp"

#include "capture/system_audio/tap_capture.hpp"
#include "common/log.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace orvale {
namespace {

using audio_capture::ControlCommand;
using audio_capture::SampleBuffer;
namespace macos = audio_capture::macos;

// How long a start waits for the capture to report that its source opened.
constexpr auto kDeviceStartWait = std::chrono::seconds(5);

// A bare file name has no parent and needs no folder. A folder that already exists is not an error
// for create_directories.
common::Status create_parent_folder(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return common::fail(ec.message());
  return {};
}

common::wav::WavFormat file_format(const RecordingConfig& config) {
  return {config.sample_rate, config.channels, config.bits_per_sample, common::wav::SampleFormat::floating};
}

common::Result<common::wav::FloatWavWriter> open_writer(const std::string& path, const RecordingConfig& config,
                                                        bool resume) {
  // When resuming, the existing file is appended to through create_appending_writer, in the same
  // 32-bit float format.
  if (resume) return AudioRecorder::create_appending_writer(path, file_format(config));
  auto writer = common::wav::FloatWavWriter::create(path, config.sample_rate, config.channels);
  if (!writer) return common::fail("Failed to create WAV file " + path + ": " + writer.error());
  return writer;
}

// Ends a capture loop that is waiting for commands, and waits for it.
void end_capture(common::Sender<ControlCommand>& control, std::jthread& capture) {
  // The result of the Stop send is ignored, since a loop that is already gone needs only the join.
  // The join waits until run_audio_loop has returned.
  control.send(ControlCommand::Stop);
  control.reset();
  if (capture.joinable()) capture.join();
}

}  // namespace

AudioRecorder::~AudioRecorder() {
  // A recording never stopped is finished here, and its result future is discarded.
  if (state_) finish(std::exchange(state_, std::nullopt).value());
}

common::Status AudioRecorder::start_recording_with_config(const std::string& path, const RecordingConfig& config,
                                                          std::chrono::steady_clock::time_point origin) {
  if (state_) return common::fail("Recording is already in progress");
  // The file's clock starts at the origin, before the device takes its time to open.
  if (config.bits_per_sample != 32)
    return common::fail("Unsupported bits per sample: " + std::to_string(config.bits_per_sample) +
                        " (recordings are 32-bit float)");
  if (auto made = create_parent_folder(path); !made) return made;

  auto [control_sender, control_receiver] = common::make_channel<ControlCommand>();
  auto [audio_sender, audio_receiver] = common::make_channel<SampleBuffer>();
  auto state = std::make_unique<audio_capture::AudioState>();
  auto source = macos::open_tap_source(&state->recording);
  if (!source) return source.failure();
  // The source's rate, truncated to whole hertz, decides whether samples are resampled to the
  // file's rate, for example from 44100 to 48000.
  const double source_rate = (*source)->format().sample_rate;
  const auto capture_rate = static_cast<std::uint32_t>(source_rate);

  std::optional<resampler::Resampler> converter;
  if (capture_rate != config.sample_rate) {
    auto made = resampler::Resampler::new_with_rates(capture_rate, config.sample_rate, 512);
    if (!made) return made.failure();
    converter.emplace(std::move(made).value());
  }

  state->audio_sender = std::move(audio_sender);
  state->control_receiver = std::move(control_receiver);
  state->sample_rate = source_rate;
  state->listener = listener_;
  // The timeline is anchored at origin in steady-clock nanoseconds, the scale the capture loop's
  // steady_ns uses.
  state->timeline = audio_capture::CaptureTimeline(
      source_rate, static_cast<std::uint64_t>(
                       std::chrono::duration_cast<std::chrono::nanoseconds>(origin.time_since_epoch()).count()));
  // The future is taken before state is moved into the capture thread.
  auto device_started = state->device_started.get_future();
  std::jthread capture([source = std::move(source).value(), state = std::move(state)]() mutable {
    macos::run_audio_loop(std::move(source), std::move(state));
  });

  // Without a report within five seconds the start fails, even if the loop opens its source later.
  common::Status started = common::fail("The audio device did not report its start in time");
  if (device_started.wait_for(kDeviceStartWait) == std::future_status::ready) started = device_started.get();
  // append resumes only when the file already exists; otherwise a new file is created.
  const bool resume = config.append && std::filesystem::exists(path);
  common::Result<common::wav::FloatWavWriter> writer =
      started ? open_writer(path, config, resume) : common::Result<common::wav::FloatWavWriter>(started.failure());
  if (!writer) {
    // The capture loop is ended and joined before returning, so no thread outlives a failed start.
    end_capture(control_sender, capture);
    return writer.failure();
  }

  // A write that fails before the stop is told at once; the capture loop
  // then sees its buffers refused and ends.
  std::packaged_task<common::Status(std::stop_token)> task(
      [writer = std::move(writer).value(), converter = std::move(converter), audio = std::move(audio_receiver),
       listener = listener_](std::stop_token stop) mutable {
        common::Status recorded = record_audio_task(std::move(writer), std::move(converter), std::move(audio), stop);
        if (!recorded && !stop.stop_requested()) {
          const std::string message = "Failed to write system audio: " + recorded.error();
          common::log::warning("⚠️  " + message);
          if (listener) listener({audio_capture::CaptureEvent::Kind::write_failed, message});
        }
        return recorded;
      });
  auto record_result = task.get_future();
  RecorderState running{std::jthread(std::move(task)), std::move(capture), std::move(record_result),
                        std::move(control_sender)};

  // Start switches the loop to delivering. If it cannot be sent, both threads are finished and
  // state_ never holds this recording.
  if (!running.control_sender.send(ControlCommand::Start)) {
    finish(std::move(running));
    return common::fail("channel closed");
  }
  state_ = std::move(running);
  // One string per line: the capture loop writes its own lines from another thread.
  common::log::progress(std::string(resume ? "Resumed" : "Started") + " recording to: " + path);
  return {};
}

std::future<common::Status> AudioRecorder::finish(RecorderState state) {
  // The capture ends first, so every buffer it delivered is queued before the
  // record task is told to finish.
  end_capture(state.control_sender, state.capture_thread);
  // request_stop tells the record task through its stop_token to finish. The join waits for it to
  // return, so the future is ready afterwards.
  state.record_thread.request_stop();
  state.record_thread.join();
  return std::move(state.record_result);
}

common::Status AudioRecorder::stop_recording() {
  if (!state_) return common::fail("No recording in progress");
  // state_ is cleared before waiting, so even a failed stop leaves no recording in progress.
  auto finished = finish(std::exchange(state_, std::nullopt).value());
  try {
    // get rethrows an exception the record task threw, and the catch below logs it and returns it
    // as a failure.
    common::Status result = finished.get();
    if (!result) {
      common::log::warning(std::string("Recording error: ") + result.error());
      return result;
    }
  } catch (const std::exception& e) {
    common::log::warning(std::string("Recording task failed: ") + e.what());
    return common::fail(std::string("Recording task failed: ") + e.what());
  }
  common::log::progress("Recording stopped and saved successfully");
  return {};
}

}  // namespace orvale
