// The converter against the block step written out with two plain real FFTs per block,
// as the recipe states it: the direct forms must give the same samples.

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "speech/dsp/resampler.hpp"

namespace {

// Steps 1 to 5 of the recipe, one block at a time, on chunks of 512.
std::vector<float> fft_form(uint32_t in_rate, uint32_t out_rate, const std::vector<float>& input) {
  // The block lengths are the rates divided by their gcd. 48000 -> 16000 gives n_in = 3 and n_out
  // = 1; 44100 -> 48000 gives 147 and 160.
  const std::size_t g = std::gcd(in_rate, out_rate), n_in = in_rate / g, n_out = out_rate / g;
  // A factor below 1 that tends to 1 as n grows, so short blocks get a lower cutoff. For n = 147
  // it is about 0.908.
  auto c = [](std::size_t n) {
    const auto x = static_cast<float>(n);
    return 1.0F / (1.0F + 13.745203F / x + 121.73533F / (x * x) + 5964.163F / (x * x * x));
  };
  // When downsampling, the cutoff is also scaled by n_out / n_in so the passband stays under the
  // output's Nyquist frequency. Upsampling uses c(n_in) alone.
  const float fc = n_in > n_out ? c(n_out) * static_cast<float>(n_out) / static_cast<float>(n_in) : c(n_in);
  // Both transforms are twice the block length. Each filtered block spills into a second half that
  // overlaps the next block.
  std::vector<float> time_in(2 * n_in, 0.0F), time_out(2 * n_out);
  std::vector<std::complex<float>> spec_in(n_in + 1), spec_out(n_out + 1), filter(n_in + 1);
  auto as_fftw = [](std::vector<std::complex<float>>& v) { return reinterpret_cast<fftwf_complex*>(v.data()); };
  const fftwf_plan forward =
      fftwf_plan_dft_r2c_1d(static_cast<int>(2 * n_in), time_in.data(), as_fftw(spec_in), FFTW_ESTIMATE);
  const fftwf_plan inverse =
      fftwf_plan_dft_c2r_1d(static_cast<int>(2 * n_out), as_fftw(spec_out), time_out.data(), FFTW_ESTIMATE);
  float sum = 0.0F;
  const float pi = std::numbers::pi_v<float>;
  // One tap per input sample of the block: a four-term cosine window, squared, times a sinc
  // centred at n_in / 2.
  for (std::size_t n = 0; n < n_in; ++n) {
    const float a = 2.0F * pi * static_cast<float>(n) / static_cast<float>(n_in);
    const float w = 0.35875F - 0.48829F * std::cos(a) + 0.14128F * std::cos(2.0F * a) - 0.01168F * std::cos(3.0F * a);
    const float x = fc * (static_cast<float>(n) - static_cast<float>(n_in / 2));
    time_in[n] = w * w * (x == 0.0F ? 1.0F : std::sin(pi * x) / (pi * x));
    sum += time_in[n];
  }
  // Scales the taps so they sum to 1 / (2 * n_in). Their spectrum is taken once and kept in
  // filter, while spec_in is reused for each block.
  for (std::size_t n = 0; n < n_in; ++n) time_in[n] = time_in[n] / sum / static_cast<float>(2 * n_in);
  fftwf_execute(forward);
  std::copy(spec_in.begin(), spec_in.end(), filter.begin());

  std::vector<float> out, overlap(n_out, 0.0F), pending;
  // When upsampling, all n_in + 1 input bins fit among the output bins. Otherwise only the first
  // n_out are kept, and every bin from the output's Nyquist upward is zeroed.
  const std::size_t kept = n_in < n_out ? n_in + 1 : n_out;
  // Works on whole chunks of 512, like the converter under test. A tail shorter than 512 is never
  // converted, and samples not used by a block wait in pending for the next chunk.
  for (std::size_t at = 0; at + 512 <= input.size(); at += 512) {
    pending.insert(pending.end(), input.begin() + static_cast<std::ptrdiff_t>(at),
                   input.begin() + static_cast<std::ptrdiff_t>(at + 512));
    std::size_t used = 0;
    for (; used + n_in <= pending.size(); used += n_in) {
      // Zeroing the second half makes the product of spectra a linear convolution of the block
      // with the taps, not a circular one.
      std::fill(time_in.begin(), time_in.end(), 0.0F);
      std::copy_n(pending.begin() + static_cast<std::ptrdiff_t>(used), n_in, time_in.begin());
      fftwf_execute(forward);
      for (std::size_t j = 0; j <= n_out; ++j) {
        if (j >= kept) {
          spec_out[j] = {};
          continue;
        }
        const std::complex<float> x = spec_in[j], h = filter[j];
        // Multiplying by the filter spectrum filters the block. Placing the bins into a spectrum
        // of length 2 * n_out changes the rate.
        spec_out[j] = {x.real() * h.real() - x.imag() * h.imag(), x.real() * h.imag() + x.imag() * h.real()};
      }
      fftwf_execute(inverse);
      for (std::size_t j = 0; j < n_out; ++j) {
        // Overlap-add: the first half plus the previous tail is output, and the second half
        // becomes the new tail. Each block yields n_out samples.
        out.push_back(time_out[j] + overlap[j]);
        overlap[j] = time_out[n_out + j];
      }
    }
    // Drops the blocks just used; fewer than n_in samples remain for the next chunk.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  }
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(inverse);
  return out;
}

std::vector<float> signal(const std::string& kind, std::size_t n, double rate) {
  std::vector<float> v(n, 0.0F);
  // A fixed seed gives the same signal on every run. 'silence' matches no branch and stays zero.
  // The burst fills the 699 samples just after the midpoint with noise.
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    if (kind == "noise") v[i] = dist(gen);
    if (kind == "tones")
      v[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
                                0.3 * std::sin(2 * std::numbers::pi * 5000 * t));
    if (kind == "silence with a burst") v[i] = i > n / 2 && i < n / 2 + 700 ? dist(gen) : 0.0F;
  }
  return v;
}

TEST(ResamplerForms, DirectFormsGiveTheFftFormsSamples) {
  struct Case {
    uint32_t in, out;
    bool bit_exact;  // the meeting's turns go 48 -> 16 kHz into the speech model
  };
  // Only 48000 -> 16000 must match to the bit. The other ratios may differ by up to 1e-6.
  for (const Case& c : {Case{48000, 16000, true}, Case{48000, 8000, false}, Case{96000, 16000, false},
                        Case{44100, 48000, false}, Case{48000, 44100, false}}) {
    for (const char* kind : {"noise", "tones", "silence", "silence with a burst"}) {
      // 0.3 s plus 123 samples: 14523 at 48 kHz, which is 28 chunks plus a short tail that neither
      // form converts.
      const auto input = signal(kind, 3 * c.in / 10 + 123, c.in);
      auto resampler = orvale::resampler::Resampler::new_with_rates(c.in, c.out, 512);
      ASSERT_TRUE(resampler.ok());
      const auto got = resampler->process(input);
      const auto expected = fft_form(c.in, c.out, input);
      ASSERT_EQ(got.size(), expected.size()) << c.in << " -> " << c.out << ", " << kind;
      for (std::size_t m = 0; m < got.size(); ++m) {
        if (c.bit_exact) {
          ASSERT_EQ(got[m], expected[m]) << c.in << " -> " << c.out << ", " << kind << ", sample " << m;
        } else {
          ASSERT_NEAR(got[m], expected[m], 1e-6F) << c.in << " -> " << c.out << ", " << kind << ", sample " << m;
        }
      }
    }
  }
}

}  // namespace
