// FileTranscriber::read_audio: a WAV file as mono 16 kHz samples.
#include <string>

#include "common/log.hpp"
#include "common/wav_reader.hpp"
#include "speech/dsp/resampler.hpp"
#include "speech/transcriber/file_transcriber.hpp"

namespace orvale::parakeet {
namespace {

// The rate the models take; read_audio always reports this rate.
constexpr std::uint32_t kModelRate = 16000;
constexpr std::size_t kResamplerChunk = 512;

// Integer data is read as 16-bit values and scaled to floats; any other sample format is read as
// 32-bit floats unchanged.
common::Result<std::vector<float>> read_samples(common::wav::WavReader& reader) {
  if (reader.format().sample_format == common::wav::SampleFormat::integer) {
    common::log::progress("Reading integer samples...");
    auto values = reader.read_i16();
    if (!values.ok()) return values.failure();
    std::vector<float> samples(values->size());
    // 2^-15, so that -32768 maps to exactly -1.
    for (std::size_t i = 0; i < values->size(); ++i) samples[i] = static_cast<float>((*values)[i]) * 0.000030517578125F;
    return samples;
  }
  common::log::progress("Reading float samples...");
  return reader.read_f32();
}

}  // namespace

// Logs the header, then reads, mixes down and resamples in that order, so the resampler only sees
// mono data. A failure at any step returns the reader's or the resampler's failure unchanged.
common::Result<LoadedAudio> FileTranscriber::read_audio(const std::string& audio_path) {
  auto reader = common::wav::WavReader::open(audio_path);
  if (!reader.ok()) return reader.failure();
  const common::wav::WavFormat format = reader->format();
  common::log::progress("Audio file info:");
  common::log::progress("  Sample rate: " + std::to_string(format.sample_rate) + " Hz");
  common::log::progress("  Channels: " + std::to_string(format.channels));
  common::log::progress("  Bits per sample: " + std::to_string(format.bits_per_sample));
  common::log::progress(std::string("  Sample format: ") + common::wav::sample_format_name(format.sample_format));

  auto samples = read_samples(*reader);
  if (!samples.ok()) return samples.failure();
  // Stereo is averaged frame by frame: a left of 0.5 and a right of -0.1 give 0.2. An odd trailing
  // sample is dropped.
  if (format.channels == 2) {
    common::log::progress("Converting stereo to mono...");
    std::vector<float> mono(samples->size() / 2);  // whole frames only
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = ((*samples)[2 * i] + (*samples)[2 * i + 1]) * 0.5F;
    *samples = std::move(mono);
  } else if (format.channels != 1) {
    // Any count other than one or two channels fails here, zero included, instead of being mixed.
    return common::fail("Audio with " + std::to_string(format.channels) + " channels is not supported");
  }

  // A resampler with 512-sample chunks is built only for a rate other than 16 kHz; the result
  // carries 16 kHz in both cases.
  if (format.sample_rate != kModelRate) {
    common::log::progress("Resampling from " + std::to_string(format.sample_rate) +
                          " Hz to 16000 Hz (model requirement)...");
    auto resampler = resampler::Resampler::new_with_rates(format.sample_rate, kModelRate, kResamplerChunk);
    if (!resampler.ok()) return resampler.failure();
    *samples = resampler->process(*samples);
  }
  common::log::progress("Loaded " + std::to_string(samples->size()) + " samples from audio file");
  return LoadedAudio{std::move(*samples), kModelRate};
}

}  // namespace orvale::parakeet
