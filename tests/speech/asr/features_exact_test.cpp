// The features against their recipe worked one value at a time in float (hypot per
// bin, the whole filter row, logf per energy, the sums over frames in order), bit for
// bit: the reference signals' tolerance cannot see a changed last bit, the recognisers'
// models can.

#include <gtest/gtest.h>

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "speech/asr/features.hpp"

namespace {

using talvex::config::PreprocessorConfig;

// Compares extract_features_raw bit for bit against a plain float reimplementation on the fixture
// signals listed in cases.txt. one_value_at_a_time downmixes the signal, applies pre-emphasis,
// windows and transforms each frame with FFTW, weights the power spectrum with triangular mel
// filters, takes the log, and normalises each mel bin over all frames. to_hz turns a mel value
// back into hertz for the filter edges. The test reads each listed signal, runs both versions with
// the default config except for the listed mel bins, and counts values whose bit patterns differ.
float to_hz(float mel) { return 700.0F * (std::pow(10.0F, mel / 2595.0F) - 1.0F); }

std::vector<float> one_value_at_a_time(std::vector<float> x, std::size_t channels, const PreprocessorConfig& c) {
  if (channels > 1) {
    std::vector<float> mono;
    for (std::size_t i = 0; i < x.size(); i += channels) {
      float sum = 0.0F;
      for (std::size_t k = i; k < std::min(i + channels, x.size()); ++k) sum += x[k];
      mono.push_back(sum / static_cast<float>(channels));
    }
    x = mono;
  }
  // The loop runs from the end so that x[n - 1] is still the unfiltered sample when x[n] uses it;
  // x[0] stays as it is.
  for (std::size_t n = x.size() - 1; n >= 1; --n) x[n] = x[n] - c.preemphasis * x[n - 1];
  const std::size_t n_win = c.window_length, bins = c.fft_size / 2 + 1, mels = c.mel_bins;
  // There is no padding. For example, a window of 400 and a hop of 160 on 16000 samples give
  // (16000 - 400) / 160 + 1 = 98 frames.
  const std::size_t frames = (x.size() - n_win) / c.hop_length + 1;
  const float rate = static_cast<float>(c.sampling_rate);
  // top is the mel value of half the sampling rate, so the filter edges span from 0 Hz up to that
  // limit.
  const float top = 2595.0F * std::log10(1.0F + rate / 2.0F / 700.0F);
  float* in = fftwf_alloc_real(c.fft_size);
  fftwf_complex* out = fftwf_alloc_complex(bins);
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(static_cast<int>(c.fft_size), in, out, FFTW_ESTIMATE);
  std::vector<float> features(frames * mels), power(bins);
  for (std::size_t t = 0; t < frames; ++t) {
    // The buffer is zeroed each frame so that anything past the window stays zero and the
    // transform sees a zero-padded frame.
    std::fill(in, in + c.fft_size, 0.0F);
    for (std::size_t k = 0; k < n_win; ++k)
      in[k] = x[t * c.hop_length + k] *
              (0.5F - 0.5F * std::cos(6.2831855F * static_cast<float>(k) / static_cast<float>(n_win - 1)));
    fftwf_execute(plan);
    for (std::size_t j = 0; j < bins; ++j) {
      const float magnitude = std::hypot(out[j][0], out[j][1]);
      power[j] = magnitude * magnitude;
    }
    for (std::size_t m = 0; m < mels; ++m) {
      const auto edge = [&](std::size_t i) {
        return to_hz(top * static_cast<float>(i) / static_cast<float>(mels + 1));
      };
      // There are mels + 2 edges, evenly spaced in mel. Filter m rises from edge m to edge m + 1
      // and falls to edge m + 2; exactly at the centre, the rising branch gives weight 1.
      const float l = edge(m), centre = edge(m + 1), r = edge(m + 2);
      float energy = 0.0F;
      for (std::size_t j = 0; j < bins; ++j) {
        const float f = static_cast<float>(j) * (rate / static_cast<float>(c.fft_size));
        const float weight = l <= f && f <= centre  ? (f - l) / (centre - l)
                             : centre < f && f <= r ? (r - f) / (r - centre)
                                                    : 0.0F;
        energy += weight * power[j];
      }
      // The floor keeps the log finite when no power falls inside a filter.
      features[t * mels + m] = std::log(std::max(energy, 1e-10F));
    }
  }
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
  for (std::size_t m = 0; m < mels; ++m) {
    float sum = 0.0F, spread = 0.0F;
    for (std::size_t t = 0; t < frames; ++t) sum += features[t * mels + m];
    const float mean = sum / static_cast<float>(frames);
    for (std::size_t t = 0; t < frames; ++t)
      spread += (features[t * mels + m] - mean) * (features[t * mels + m] - mean);
    // The spread is divided by the frame count, not by one less, and the floor avoids dividing by
    // zero on a constant bin.
    const float deviation = std::max(std::sqrt(spread / static_cast<float>(frames)), 1e-10F);
    for (std::size_t t = 0; t < frames; ++t) features[t * mels + m] = (features[t * mels + m] - mean) / deviation;
  }
  return features;
}

TEST(SpeechFeaturesExact, AreTheRecipeOneValueAtATimeBitForBit) {
  const std::string dir = std::string(VELMORA_FIXTURE_DIR) + "/speech_features/";
  std::ifstream index(dir + "cases.txt");
  std::string name;
  unsigned rate = 0, channels = 0, mel_bins = 0, frames = 0;
  std::size_t cases = 0;
  while (index >> name >> rate >> channels >> mel_bins >> frames) {
    SCOPED_TRACE(name);
    std::ifstream in(dir + name + ".input.f32", std::ios::binary);
    std::vector<float> samples;
    // Floats are read raw, in the machine's byte order, until a read comes up short.
    for (float s; in.read(reinterpret_cast<char*>(&s), sizeof s);) samples.push_back(s);
    auto config = PreprocessorConfig::default_config();
    config.mel_bins = mel_bins;
    const auto features =
        talvex::audio::extract_features_raw(samples, rate, static_cast<std::uint16_t>(channels), config);
    ASSERT_TRUE(features.ok()) << features.error().display();
    const std::vector<float> want = one_value_at_a_time(samples, channels, config);
    ASSERT_EQ(features->values.size(), want.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
      if (std::bit_cast<std::uint32_t>(features->values[i]) != std::bit_cast<std::uint32_t>(want[i])) ++differing;
    EXPECT_EQ(differing, 0U) << "of " << want.size();
    ++cases;
  }
  // Fails if the index ends early and fewer than the six listed cases ran.
  EXPECT_EQ(cases, 6U);
}

}  // namespace
