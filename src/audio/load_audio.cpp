#include "src/audio/load_audio.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <string>

#include "common/log.hpp"
#include "common/wav_reader.hpp"
#include "speech/dsp/denoiser.hpp"
#include "speech/dsp/resampler.hpp"
#include "src/audio/audio_conditioning.hpp"

namespace velmora_lib::audio {
namespace {

// Leaves finite samples (at most 2^128) far below the limit, with room for the
// converter's sums.
constexpr int kOverflowHeadroomBits = 64;

// The denoiser, when its model is at hand and loads; the lines say which.
std::optional<orvale::denoiser::AudioDenoiser> open_denoiser(const std::string& model_path) {
  std::error_code ignored;
  if (!std::filesystem::exists(model_path, ignored)) {
    common::log::progress("  Denoiser model not found, skipping denoising");
    return std::nullopt;
  }
  common::log::progress("  Applying denoiser...");
  auto denoiser = orvale::denoiser::AudioDenoiser::create(model_path);
  if (!denoiser) {
    common::log::warning("  Failed to load denoiser: " + denoiser.error() + ", skipping");
    return std::nullopt;
  }
  return std::move(denoiser).value();
}

// The denoised signal, or the signal unchanged when the denoiser fails.
std::vector<float> denoise(orvale::denoiser::AudioDenoiser& denoiser, std::vector<float> signal) {
  std::vector<float> output;
  output.reserve(signal.size());
  const std::span<const float> all(signal);
  for (std::size_t at = 0; at < all.size(); at += kDenoiserChunk) {
    auto cleaned =
        denoiser.process_buffer(all.subspan(at, std::min(kDenoiserChunk, all.size() - at)), kAttenuationLimitDb);
    if (!cleaned) {
      common::log::warning("  Denoiser error: " + cleaned.error() + ", using original audio");
      return signal;
    }
    output.insert(output.end(), cleaned->begin(), cleaned->end());
  }
  common::log::progress("  Denoising complete");
  return output;
}

// Samples per block of a pass over a file; a frame of more channels makes one block.
constexpr std::size_t kPassBlock = 16384;

// Interleaved samples conditioned in place: non-finite ones zeroed, mixed to mono, then
// times the gain if there is one; gives the mono count. Mono files take it in one pass.
std::size_t condition_in_place(std::span<float> interleaved, std::uint16_t channels, std::optional<float> gain) {
  if (channels == 1 && gain) {
    zero_non_finite_and_apply_gain(interleaved, *gain);
    return interleaved.size();
  }
  zero_non_finite(interleaved);
  const std::size_t mono = mix_to_mono_in_place(interleaved, channels);
  if (gain) apply_gain(interleaved.first(mono), *gain);
  return mono;
}

// The file's interleaved samples from the start as read, in blocks.
template <typename Each>
common::Status for_each_block(common::wav::WavReader& reader, Each each) {
  const std::size_t channels = reader.format().channels;
  std::vector<float> block(std::max<std::size_t>(kPassBlock / channels, 1) * channels);
  for (std::uint64_t first = 0;;) {
    auto got = read_float_block(reader, first, block);
    if (!got) return got.failure();
    each(std::span(block).first(*got));
    first += *got;
    if (*got < block.size()) return {};
  }
}

// The file's samples from the start, conditioned with `gain`, in blocks.
template <typename Each>
common::Status for_each_mono_block(common::wav::WavReader& reader, std::optional<float> gain, Each each) {
  const std::uint16_t channels = reader.format().channels;
  return for_each_block(reader,
                        [&](std::span<float> read) { each(read.first(condition_in_place(read, channels, gain))); });
}

// The peak of the conditioned samples before any gain, and their count. Mono samples
// are taken as read, without zeroing them first: finite_peak_of leaves out exactly
// the samples zeroing would set to 0.
common::Status scan_peak(common::wav::WavReader& reader, float& peak, std::size_t& size) {
  if (reader.format().channels == 1) {
    return for_each_block(reader, [&](std::span<const float> block) {
      peak = std::max(peak, finite_peak_of(block));
      size += block.size();
    });
  }
  return for_each_mono_block(reader, std::nullopt, [&](std::span<const float> block) {
    peak = std::max(peak, peak_of(block));
    size += block.size();
  });
}

// The file's conditioned mono samples through one resampler, block by block, into `out`
// (emptied first): the same samples as resampling them held whole, which the input
// never is. `scaled`: each sample scaled down by the headroom first.
common::Status resample_blocks(common::wav::WavReader& reader, bool scaled, std::vector<float>& out) {
  auto resampler =
      orvale::resampler::Resampler::new_with_rates(reader.format().sample_rate, kWorkingRate, kResamplingChunk);
  if (!resampler) return resampler.failure();
  out.clear();
  return for_each_mono_block(reader, std::nullopt, [&](std::span<float> block) {
    if (scaled) {
      for (float& s : block) s = std::ldexp(s, -kOverflowHeadroomBits);
    }
    const std::vector<float> part = resampler->process(block);
    out.insert(out.end(), part.begin(), part.end());
  });
}

common::Result<std::vector<float>> resample_to_working_rate(common::wav::WavReader& reader) {
  // The format checks come first, before the output's room is taken.
  if (auto checked = read_float_block(reader, 0, {}); !checked) return checked.failure();
  common::log::progress("  Resampling from " + std::to_string(reader.format().sample_rate) + "Hz to 48kHz...");
  // Room for every output sample (at most frames x 48 kHz / rate), so the output grows
  // in place.
  const std::uint64_t frames = reader.sample_count() / reader.format().channels;
  std::vector<float> resampled;
  resampled.reserve(frames * kWorkingRate / reader.format().sample_rate);
  if (auto read = resample_blocks(reader, false, resampled); !read) return read.failure();
  if (std::all_of(resampled.begin(), resampled.end(), [](float s) { return std::isfinite(s); })) return resampled;
  // Samples near the float limit overflow inside the converter. Scaled down by a
  // power of two (exact) they convert as the same sound, and the peak
  // normalisation that follows takes the scale out again.
  if (auto read = resample_blocks(reader, true, resampled); !read) return read.failure();
  zero_non_finite(resampled);
  return resampled;
}

}  // namespace

common::Result<ConditionedRecording> ConditionedRecording::open(const std::string& path,
                                                                const std::string& denoiser_model_path) {
  auto reader = common::wav::WavReader::open(path);
  if (!reader) return common::fail("Failed to open audio file: " + reader.error());
  const common::wav::WavFormat format = reader->format();
  common::log::progress("  Sample rate: " + std::to_string(format.sample_rate) + "Hz, Channels: " +
                        std::to_string(format.channels) + ", Bits: " + std::to_string(format.bits_per_sample));
  // A rate no converter can serve comes only from a damaged header: refuse it up front.
  if (format.sample_rate < orvale::resampler::kMinSampleRate ||
      format.sample_rate > orvale::resampler::kMaxSampleRate) {
    return common::fail("Failed to open audio file: sample rate " + std::to_string(format.sample_rate) +
                        "Hz is outside " + std::to_string(orvale::resampler::kMinSampleRate) + "-" +
                        std::to_string(orvale::resampler::kMaxSampleRate) + "Hz");
  }

  std::vector<float> signal;
  if (format.sample_rate == kWorkingRate) {
    float peak = 0.0F;
    std::size_t size = 0;
    const common::Status scanned = scan_peak(*reader, peak, size);
    if (!scanned) return scanned.failure();
    ConditionedRecording streamed(FileSource{std::move(reader).value(), path, normalization_gain(peak)}, {}, size);
    std::optional<orvale::denoiser::AudioDenoiser> denoiser = open_denoiser(denoiser_model_path);
    if (!denoiser) return streamed;
    auto samples = streamed.take_samples();
    if (!samples) return samples.failure();
    signal = denoise(*denoiser, std::move(samples).value());
  } else {
    // Non-finite samples are zeroed before anything mixes or filters them: one NaN
    // would spread through the resampler. Mixing and resampling keep finite samples finite.
    auto resampled = resample_to_working_rate(*reader);
    if (!resampled) return resampled.failure();
    signal = std::move(resampled).value();
    normalize_peak(signal);
    if (std::optional<orvale::denoiser::AudioDenoiser> denoiser = open_denoiser(denoiser_model_path))
      signal = denoise(*denoiser, std::move(signal));
  }
  const std::size_t size = signal.size();
  return ConditionedRecording(std::nullopt, std::move(signal), size);
}

common::Status ConditionedRecording::stream(const BlockSink& sink) {
  if (!file_) {
    sink(held_);
    return {};
  }
  std::size_t size = 0;
  const common::Status read = for_each_mono_block(file_->reader, file_->gain, [&](std::span<float> block) {
    size += block.size();
    sink(block);
  });
  if (!read) return read;
  if (size != size_) return common::fail("Failed to read samples: " + file_->path + " changed while it was read");
  return {};
}

common::Status ConditionedRecording::read(std::size_t first, std::span<float> out) {
  if (first > size_ || out.size() > size_ - first) {
    return common::fail("Failed to read samples: " + std::to_string(out.size()) + " samples from " +
                        std::to_string(first) + " lie past the end (" + std::to_string(size_) + ")");
  }
  if (!file_) {
    std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(first), out.size(), out.begin());
    return {};
  }
  // Every step of a pass works sample by sample (or frame by frame), so a piece read
  // from its place comes out as the pass gives it.
  const std::size_t channels = file_->reader.format().channels;
  std::vector<float> frames;
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t want = std::min(out.size() - done, std::max<std::size_t>(kPassBlock / channels, 1));
    const std::span<float> piece = channels == 1 ? out.subspan(done, want) : [&] {
      frames.resize(want * channels);
      return std::span<float>(frames);
    }();
    auto got = read_float_block(file_->reader, static_cast<std::uint64_t>(first + done) * channels, piece);
    if (!got) return got.failure();
    if (*got != piece.size())
      return common::fail("Failed to read samples: " + file_->path + " changed while it was read");
    const std::size_t mono = condition_in_place(piece, static_cast<std::uint16_t>(channels), file_->gain);
    if (channels != 1) std::copy_n(piece.begin(), mono, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += mono;
  }
  return {};
}

common::Result<std::vector<float>> ConditionedRecording::take_samples() {
  if (!file_) return std::move(held_);
  std::vector<float> all;
  all.reserve(size_);
  const common::Status read =
      stream([&all](std::span<const float> block) { all.insert(all.end(), block.begin(), block.end()); });
  if (!read) return read.failure();
  file_.reset();
  return all;
}

common::Result<std::vector<float>> load_audio_file(const std::string& path, const std::string& denoiser_model_path) {
  auto recording = ConditionedRecording::open(path, denoiser_model_path);
  if (!recording) return recording.failure();
  return recording->take_samples();
}

}  // namespace velmora_lib::audio
