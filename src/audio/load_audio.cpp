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

}  // namespace

struct ConditionedRecording::ResampledPass {
  orvale::resampler::Resampler resampler;
  std::vector<float> block;  // interleaved input, whole frames
  std::uint64_t next_sample = 0;
  bool ended = false;
  std::size_t first = 0;
  std::vector<float> pending;
};

namespace {

using ResampledPass = ConditionedRecording::ResampledPass;

common::Result<ResampledPass> start_resampled_pass(const common::wav::WavReader& reader) {
  auto resampler =
      orvale::resampler::Resampler::new_with_rates(reader.format().sample_rate, kWorkingRate, kResamplingChunk);
  if (!resampler) return resampler.failure();
  const std::size_t channels = reader.format().channels;
  return ResampledPass{std::move(resampler).value(),
                       std::vector<float>(std::max<std::size_t>(kPassBlock / channels, 1) * channels), 0, false,
                       0, {}};
}

// The next block of input through the resampler: `pending` becomes the conditioned
// samples it completes (perhaps none). The output of one resampler does not depend on
// how its input is split, so every pass gives the samples of resampling the file held
// whole. `scaled`: each sample scaled down by the headroom first, and what overflows
// still zeroed after.
common::Status advance(ResampledPass& pass, common::wav::WavReader& reader, bool scaled, std::optional<float> gain) {
  pass.first += pass.pending.size();
  pass.pending.clear();
  if (pass.ended) return {};
  auto got = read_float_block(reader, pass.next_sample, pass.block);
  if (!got) return got.failure();
  pass.next_sample += *got;
  pass.ended = *got < pass.block.size();
  const std::span<float> read = std::span(pass.block).first(*got);
  const std::span<float> mono = read.first(condition_in_place(read, reader.format().channels, std::nullopt));
  if (scaled) {
    for (float& s : mono) s = std::ldexp(s, -kOverflowHeadroomBits);
  }
  pass.pending = pass.resampler.process(mono);
  if (scaled) zero_non_finite(pass.pending);
  if (gain) apply_gain(pass.pending, *gain);
  return {};
}

// A whole pass from the start, block by block; `each` gives the first failure of its
// own, which ends the pass.
template <typename Each>
common::Status for_each_resampled_block(common::wav::WavReader& reader, bool scaled, std::optional<float> gain,
                                        Each each) {
  auto pass = start_resampled_pass(reader);
  if (!pass) return pass.failure();
  for (;;) {
    if (auto moved = advance(*pass, reader, scaled, gain); !moved) return moved;
    if (common::Status taken = each(std::span<const float>(pass->pending)); !taken) return taken;
    if (pass->ended) return {};
  }
}

// What the opening learns of a file at another rate from passes through the resampler:
// the peak before any gain, the count, and whether it must be resampled scaled down
// (samples near the float limit overflow inside the converter; scaled down by a power
// of two, exact, they convert as the same sound, and the normalisation takes the scale
// out again).
struct ResampledScan {
  float peak = 0.0F;
  std::size_t size = 0;
  bool scaled = false;
};

// `keep`, when given, ends up holding the samples of the pass that counts, before any gain.
common::Result<ResampledScan> scan_resampled(common::wav::WavReader& reader, ScratchSamples* keep) {
  const auto kept = [keep](std::span<const float> block) -> common::Status {
    if (!keep) return {};
    if (auto appended = keep->append(block); !appended) return common::fail("Failed to read samples: " + appended.error());
    return {};
  };
  ResampledScan scan;
  bool finite = true;
  const common::Status plain = for_each_resampled_block(reader, false, std::nullopt, [&](std::span<const float> b) {
    finite = finite && std::all_of(b.begin(), b.end(), [](float s) { return std::isfinite(s); });
    scan.peak = std::max(scan.peak, peak_of(b));
    scan.size += b.size();
    return kept(b);
  });
  if (!plain) return plain.failure();
  if (finite) return scan;
  if (keep) {
    if (auto cleared = keep->clear(); !cleared) return common::fail("Failed to read samples: " + cleared.error());
  }
  scan = ResampledScan{0.0F, 0, true};
  const common::Status scaled = for_each_resampled_block(reader, true, std::nullopt, [&](std::span<const float> b) {
    scan.peak = std::max(scan.peak, peak_of(b));
    scan.size += b.size();
    return kept(b);
  });
  if (!scaled) return scaled.failure();
  return scan;
}

}  // namespace

common::Result<ConditionedRecording> ConditionedRecording::open(const std::string& path,
                                                                const std::string& denoiser_model_path,
                                                                const std::string& scratch_folder) {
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
    // The format checks come first, before any pass.
    if (auto checked = read_float_block(*reader, 0, {}); !checked) return checked.failure();
    common::log::progress("  Resampling from " + std::to_string(format.sample_rate) + "Hz to 48kHz...");
    std::optional<ScratchSamples> scratch;
    if (!scratch_folder.empty()) {
      auto created = ScratchSamples::create(scratch_folder);
      if (!created) return common::fail("Failed to read samples: " + created.error());
      scratch.emplace(std::move(created).value());
    }
    auto scan = scan_resampled(*reader, scratch ? &*scratch : nullptr);
    if (!scan) return scan.failure();
    ConditionedRecording streamed(FileSource{std::move(reader).value(), path, normalization_gain(scan->peak)}, {},
                                  scan->size);
    streamed.resampled_ = true;
    streamed.scaled_ = scan->scaled;
    streamed.scratch_ = std::move(scratch);
    std::optional<orvale::denoiser::AudioDenoiser> denoiser = open_denoiser(denoiser_model_path);
    if (!denoiser) return streamed;
    auto samples = streamed.take_samples();
    if (!samples) return samples.failure();
    signal = denoise(*denoiser, std::move(samples).value());
  }
  const std::size_t size = signal.size();
  return ConditionedRecording(std::nullopt, std::move(signal), size);
}

ConditionedRecording::ConditionedRecording(std::optional<FileSource> file, std::vector<float> held, std::size_t size)
    : file_(std::move(file)), held_(std::move(held)), size_(size) {}

common::Status ConditionedRecording::stream(const BlockSink& sink) {
  if (!file_) {
    sink(held_);
    return {};
  }
  if (scratch_) return stream_scratch(sink);
  std::size_t size = 0;
  const auto each = [&](std::span<const float> block) {
    size += block.size();
    sink(block);
  };
  const common::Status read = resampled_ ? for_each_resampled_block(file_->reader, scaled_, file_->gain,
                                                                    [&](std::span<const float> block) {
                                                                      each(block);
                                                                      return common::Status{};
                                                                    })
                                         : for_each_mono_block(file_->reader, file_->gain, each);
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
  if (scratch_) {
    if (auto got = scratch_->read(first, out); !got) return common::fail("Failed to read samples: " + got.error());
    if (file_->gain) apply_gain(out, *file_->gain);
    return {};
  }
  if (resampled_) return read_resampled(first, out);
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

common::Status ConditionedRecording::stream_scratch(const BlockSink& sink) {
  std::vector<float> block(kPassBlock);
  for (std::size_t first = 0; first < size_; first += block.size()) {
    const std::span<float> piece = std::span(block).first(std::min(block.size(), size_ - first));
    if (auto got = read(first, piece); !got) return got;
    sink(piece);
  }
  return {};
}

// Reads in order go on with the pass the last one left; a read before it starts a pass
// from the beginning again.
common::Status ConditionedRecording::read_resampled(std::size_t first, std::span<float> out) {
  if (!cursor_ || first < cursor_->first) {
    auto pass = start_resampled_pass(file_->reader);
    if (!pass) return pass.failure();
    cursor_ = std::make_shared<ResampledPass>(std::move(pass).value());
  }
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t at = first + done;
    const std::size_t held_end = cursor_->first + cursor_->pending.size();
    if (at < held_end && at >= cursor_->first) {
      const std::size_t n = std::min(out.size() - done, held_end - at);
      std::copy_n(cursor_->pending.begin() + static_cast<std::ptrdiff_t>(at - cursor_->first), n,
                  out.begin() + static_cast<std::ptrdiff_t>(done));
      done += n;
      continue;
    }
    if (cursor_->ended) return common::fail("Failed to read samples: " + file_->path + " changed while it was read");
    if (auto moved = advance(*cursor_, file_->reader, scaled_, file_->gain); !moved) return moved;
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
  scratch_.reset();
  return all;
}

common::Result<std::vector<float>> load_audio_file(const std::string& path, const std::string& denoiser_model_path) {
  auto recording = ConditionedRecording::open(path, denoiser_model_path);
  if (!recording) return recording.failure();
  return recording->take_samples();
}

}  // namespace velmora_lib::audio
