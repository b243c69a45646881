/*
 * Validates the rates and chunk size, picks a converter, and then feeds it whole chunks through
 * process(). Whole-number upsampling goes to the polyphase interpolator and every other ratio to
 * the FFT converter. process() first completes any partial chunk left in the queue from the new
 * samples and converts it. It then converts all whole chunks of the remaining samples in one call
 * and queues the leftover, so fewer than a chunk stays queued between calls.
 */
#include "speech/dsp/resampler.hpp"

#include <string>

#include "common/huge_pages.hpp"

#include "speech/dsp/fft_resampler.hpp"
#include "speech/dsp/sinc_interpolator.hpp"

namespace orvale::resampler {
namespace {

// The bounds are inclusive, so 1,000 Hz and 768,000 Hz both pass.
common::Status check_rate(const char* which, uint32_t rate) {
  if (rate >= kMinSampleRate && rate <= kMaxSampleRate) return {};
  return common::fail("Failed to create resampler: " + std::string(which) + " sample rate " + std::to_string(rate) +
                      "Hz is outside " + std::to_string(kMinSampleRate) + "-" + std::to_string(kMaxSampleRate) + "Hz");
}

}  // namespace

common::Result<Resampler> Resampler::new_with_rates(uint32_t input_rate, uint32_t output_rate, std::size_t chunk_size) {
  if (auto ok = check_rate("input", input_rate); !ok) return ok.failure();
  if (auto ok = check_rate("output", output_rate); !ok) return ok.failure();
  if (chunk_size == 0) return common::fail("Failed to create resampler: chunk size must be at least 1");

  std::unique_ptr<ChunkConverter> converter;
  // Example: 16 kHz to 48 kHz gives 48000 % 16000 == 0, so L = 3 and the interpolator is used.
  // Equal rates, 48 kHz to 16 kHz and 44.1 kHz to 48 kHz all go to the FFT converter.
  if (output_rate > input_rate && output_rate % input_rate == 0) {
    converter = std::make_unique<SincInterpolator>(output_rate / input_rate, chunk_size);
  } else {
    converter = std::make_unique<FftResampler>(input_rate, output_rate, chunk_size);
  }
  return Resampler(std::move(converter), chunk_size);
}

Resampler::Resampler(std::unique_ptr<ChunkConverter> converter, std::size_t chunk_size)
    : converter_(std::move(converter)), chunk_size_(chunk_size) {
  queue_.reserve(2 * chunk_size_);
}

std::vector<float> Resampler::process(std::span<const float> samples) {
  std::vector<float> out;
  const std::size_t available = queue_.size() + samples.size();
  // Reserves room for every chunk this call can complete. Example: 100 queued plus 900 new samples
  // with chunk size 480 gives room for 2 chunks of output.
  out.reserve((available / chunk_size_) * converter_->max_output_per_chunk());
  common::advise_huge_pages(out.data(), out.capacity() * sizeof(float));

  std::size_t used = 0;  // samples of `samples` consumed
  if (!queue_.empty()) {
    // Too few samples to complete the queued chunk, so they are only queued and the output is
    // empty.
    if (available < chunk_size_) {
      queue_.insert(queue_.end(), samples.begin(), samples.end());
      return out;
    }
    // Example: with chunk size 480 and 100 queued, this takes the first 380 new samples to
    // complete the chunk.
    used = chunk_size_ - queue_.size();
    queue_.insert(queue_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(used));
    converter_->convert(queue_, out);
    queue_.clear();
  }
  // Whole chunks straight from the caller's samples, in one call; only the remainder is queued.
  const std::size_t whole = (samples.size() - used) / chunk_size_ * chunk_size_;
  if (whole > 0) converter_->convert(samples.subspan(used, whole), out);
  used += whole;
  // The remainder is always shorter than a chunk, since whole chunks were taken just above.
  queue_.insert(queue_.end(), samples.begin() + static_cast<std::ptrdiff_t>(used), samples.end());
  return out;
}

}  // namespace orvale::resampler
