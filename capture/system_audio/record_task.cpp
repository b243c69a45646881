/*
 * Writes captured buffers to the WAV file. record_audio_task passes each buffer through the
 * optional resampler and writes it, checking the stop token between waits of at most 100 ms, and
 * on a stop drains whatever is queued before finalising. create_appending_writer copies an
 * existing file's samples into a newly created file of the same format.
 */
#include "capture/system_audio/audio_recorder.hpp"

#include <chrono>

namespace orvale {
namespace {

using audio_capture::SampleBuffer;

// One pass of the record loop waits this long for a buffer before it looks at
// the stop signal again.
constexpr auto kReceiveDeadline = std::chrono::milliseconds(100);

std::string describe(const common::wav::WavFormat& f) {
  return "{channels: " + std::to_string(f.channels) + ", sample_rate: " + std::to_string(f.sample_rate) +
         ", bits_per_sample: " + std::to_string(f.bits_per_sample) +
         ", sample_format: " + common::wav::sample_format_name(f.sample_format) + "}";
}

// With a resampler, only what process returns for the buffer is written.
common::Status write_buffer(common::wav::FloatWavWriter& writer, std::optional<resampler::Resampler>& converter,
                            const SampleBuffer& buffer) {
  if (!converter) return writer.write_samples(buffer);
  const std::vector<float> converted = converter->process(buffer);
  return writer.write_samples(converted);
}

}  // namespace

common::Status AudioRecorder::record_audio_task(common::wav::FloatWavWriter writer,
                                                std::optional<resampler::Resampler> converter,
                                                common::Receiver<SampleBuffer> audio, std::stop_token stop) {
  SampleBuffer buffer;
  while (true) {
    // A timeout falls through to the stop check, so a stop is seen within about 100 ms even when
    // no audio arrives.
    const common::RecvStatus got = audio.recv_for(kReceiveDeadline, buffer);
    if (got == common::RecvStatus::closed) break;
    if (got == common::RecvStatus::value) {
      if (auto written = write_buffer(writer, converter, buffer); !written)
        return written;  // drop completes the header
    }
    if (stop.stop_requested()) {
      // What the capture delivered before it ended is still written.
      while (auto queued = audio.try_recv())
        if (auto written = write_buffer(writer, converter, *queued); !written) return written;
      break;
    }
  }
  // Once the receiver is dropped, further sends are refused, which the capture loop takes as the
  // recording having ended.
  audio.reset();
  return writer.finalize();
}

common::Result<common::wav::FloatWavWriter> AudioRecorder::create_appending_writer(
    const std::string& path, const common::wav::WavFormat& expected) {
  auto reader = common::wav::WavReader::open(path);
  if (!reader) return reader.failure();
  const auto& found = reader->format();
  // All four fields must match; a mismatch names both formats, such as Expected: {channels: 1,
  // sample_rate: 48000, …}.
  if (found.channels != expected.channels || found.sample_rate != expected.sample_rate ||
      found.bits_per_sample != expected.bits_per_sample || found.sample_format != expected.sample_format)
    return common::fail("Incompatible file format. Expected: " + describe(expected) + ", Found: " + describe(found));
  auto samples = reader->read_f32();
  if (!samples) return samples.failure();
  // create makes the file afresh at the same path; the old samples are already in memory and are
  // written back first, so new samples follow them.
  auto writer = common::wav::FloatWavWriter::create(path, expected.sample_rate, expected.channels);
  if (!writer) return writer.failure();
  if (auto written = writer->write_samples(*samples); !written) return written.failure();
  return writer;
}

}  // namespace orvale
