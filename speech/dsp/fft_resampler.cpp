#include "speech/dsp/fft_resampler.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <numeric>

#include "common/fft_planner_lock.hpp"

namespace orvale::resampler {

// The two real FFTs and their work buffers, planned once.
struct FftResampler::Plans {
  float* time_in = nullptr;           // 2 * n_in
  fftwf_complex* spec_in = nullptr;   // n_in + 1
  fftwf_complex* spec_out = nullptr;  // n_out + 1
  float* time_out = nullptr;          // 2 * n_out
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;

  Plans(std::size_t n_in, std::size_t n_out) {
    std::lock_guard guard(common::fft_planner_lock());
    time_in = fftwf_alloc_real(2 * n_in);
    spec_in = fftwf_alloc_complex(n_in + 1);
    spec_out = fftwf_alloc_complex(n_out + 1);
    time_out = fftwf_alloc_real(2 * n_out);
    // FFTW_ESTIMATE: the same plan, hence the same rounding, on every run. The forward
    // transform keeps its input, so the zero padding is written once.
    forward = fftwf_plan_dft_r2c_1d(static_cast<int>(2 * n_in), time_in, spec_in, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
    inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(2 * n_out), spec_out, time_out, FFTW_ESTIMATE);
  }
  ~Plans() {
    std::lock_guard guard(common::fft_planner_lock());
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(time_in);
    fftwf_free(spec_in);
    fftwf_free(spec_out);
    fftwf_free(time_out);
  }
  Plans(const Plans&) = delete;
  Plans& operator=(const Plans&) = delete;
};

namespace {

float cutoff_factor(std::size_t n) {
  const auto x = static_cast<float>(n);
  return 1.0F / (1.0F + 13.745203F / x + 121.73533F / (x * x) + 5964.163F / (x * x * x));
}

float sinc(float x) {
  if (x == 0.0F) return 1.0F;
  const float px = std::numbers::pi_v<float> * x;
  return std::sin(px) / px;
}

// Four-term Blackman-Harris over n_in points, angles over n_in (not n_in - 1).
float blackman_harris(std::size_t n, std::size_t n_in) {
  const float step = 2.0F * std::numbers::pi_v<float> * static_cast<float>(n) / static_cast<float>(n_in);
  return 0.35875F - 0.48829F * std::cos(step) + 0.14128F * std::cos(2.0F * step) - 0.01168F * std::cos(3.0F * step);
}

}  // namespace

float FftResampler::cutoff(std::size_t n_in, std::size_t n_out) {
  if (n_in > n_out) return cutoff_factor(n_out) * static_cast<float>(n_out) / static_cast<float>(n_in);
  return cutoff_factor(n_in);
}

FftResampler::FftResampler(uint32_t input_rate, uint32_t output_rate, std::size_t chunk_size)
    : n_in_(input_rate / std::gcd(input_rate, output_rate)),
      n_out_(output_rate / std::gcd(input_rate, output_rate)),
      chunk_size_(chunk_size),
      carried_(n_in_),
      overlap_(n_out_, 0.0F),
      plans_(std::make_unique<Plans>(n_in_, n_out_)) {
  make_filter();
}

FftResampler::~FftResampler() = default;

void FftResampler::make_filter() {
  const float fc = cutoff(n_in_, n_out_);
  const auto centre = static_cast<float>(n_in_ / 2);
  std::vector<float> taps(n_in_);
  float sum = 0.0F;
  for (std::size_t n = 0; n < n_in_; ++n) {
    const float w = blackman_harris(n, n_in_);
    taps[n] = w * w * sinc(fc * (static_cast<float>(n) - centre));
    sum += taps[n];
  }
  const auto length = static_cast<float>(2 * n_in_);
  for (std::size_t n = 0; n < n_in_; ++n) plans_->time_in[n] = taps[n] / sum / length;
  std::fill(plans_->time_in + n_in_, plans_->time_in + 2 * n_in_, 0.0F);
  fftwf_execute(plans_->forward);
  filter_.resize(n_in_ + 1);
  for (std::size_t j = 0; j <= n_in_; ++j) filter_[j] = {plans_->spec_in[j][0], plans_->spec_in[j][1]};
}

std::size_t FftResampler::max_output_per_chunk() const { return ((n_in_ - 1 + chunk_size_) / n_in_) * n_out_; }

void FftResampler::convert(std::span<const float> chunks, std::vector<float>& out) {
  // Integer floor: equal to the float floor for every accepted rate and chunk size, and
  // never one block beyond the samples at hand.
  const std::size_t blocks = (carried_count_ + chunks.size()) / n_in_;
  const std::size_t start = out.size();
  out.resize(start + blocks * n_out_);
  float* dest = out.data() + start;
  std::size_t at = 0;  // the next block's first sample in `chunks`
  if (blocks > 0 && carried_count_ > 0) {
    // The block begun by the last call, completed from the new samples.
    at = n_in_ - carried_count_;
    std::copy_n(chunks.begin(), at, carried_.begin() + static_cast<std::ptrdiff_t>(carried_count_));
    run_any_block(carried_.data(), dest);
    dest += n_out_;
    carried_count_ = 0;
  }
  // The other blocks straight from the samples.
  for (; at + n_in_ <= chunks.size(); at += n_in_, dest += n_out_) {
    run_any_block(chunks.data() + at, dest);
  }
  const std::span<const float> rest = chunks.subspan(at);
  std::copy(rest.begin(), rest.end(), carried_.begin() + static_cast<std::ptrdiff_t>(carried_count_));
  carried_count_ += rest.size();
}

void FftResampler::run_any_block(const float* block, float* out) {
  if (n_out_ == 1) {
    *out = run_summing_block(block);
  } else {
    run_block(block, out);
  }
}

// One output per block: only the zero-frequency bin survives, so the block step reduces
// to the block's sum times H[0], and the 2-point inverse gives y[0] = y[1] = that value.
// Each operation is the one the transforms round, so the result equals the FFT form.
float FftResampler::run_summing_block(const float* block) {
  float sum = block[n_in_ - 1];  // x0 + (x1 + x2): the order the transform sums in
  for (std::size_t i = n_in_ - 1; i-- > 0;) sum = block[i] + sum;
  const std::complex<float> h = filter_[0];
  const float y = sum * h.real() - 0.0F * h.imag();
  const float out = (y + 0.0F) + overlap_[0];
  overlap_[0] = y - 0.0F;
  return out;
}

void FftResampler::run_block(const float* block, float* out) {
  Plans& p = *plans_;
  // The padding half stays zero: the forward transform leaves its input alone.
  std::memcpy(p.time_in, block, n_in_ * sizeof(float));
  fftwf_execute(p.forward);

  const std::size_t kept = n_in_ < n_out_ ? n_in_ + 1 : n_out_;
  for (std::size_t j = 0; j < kept; ++j) {
    const std::complex<float> x{p.spec_in[j][0], p.spec_in[j][1]};
    // Spelled out so that the product rounds the same with or without library helpers.
    const float re = x.real() * filter_[j].real() - x.imag() * filter_[j].imag();
    const float im = x.real() * filter_[j].imag() + x.imag() * filter_[j].real();
    p.spec_out[j][0] = re;
    p.spec_out[j][1] = im;
  }
  for (std::size_t j = kept; j <= n_out_; ++j) p.spec_out[j][0] = p.spec_out[j][1] = 0.0F;
  fftwf_execute(p.inverse);  // unnormalised: a plain sum over the bins

  for (std::size_t j = 0; j < n_out_; ++j) out[j] = p.time_out[j] + overlap_[j];
  std::copy(p.time_out + n_out_, p.time_out + 2 * n_out_, overlap_.begin());
}

}  // namespace orvale::resampler
