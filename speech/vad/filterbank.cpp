/*
 * Turns one frame into six sub-band log energies using a tree of five two-band splits, each
 * halving the sample rate, and a high-pass filter on the lowest band. Each split runs one
 * first-order branch over the even samples and one over the odd samples, then combines the two
 * outputs into a difference (high) and a sum (low). The filter states belong to the caller and
 * carry over between frames, so frames must arrive in order.
 */
#include "speech/vad/filterbank.hpp"

#include "speech/vad/arithmetic.hpp"

#include <bit>
#include <cassert>

namespace murmeld::filterbank {
namespace {

using fixed::add32;
using fixed::mul32;
using fixed::sub32;
using fixed::to16;

// One branch of a split over every second sample starting at `first`.
std::int16_t split_branch(std::span<const std::int16_t> v, std::size_t first, std::span<std::int16_t> out,
                          std::int16_t state, std::int32_t gain, std::int32_t feedback) {
  // Only the top 16 bits of w survive between frames, as the returned state; the low bits restart
  // at zero each frame.
  std::int32_t w = std::int32_t{state} * 65536;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int32_t sample = v[2 * i + first];
    out[i] = to16(add32(w, sample * gain) >> 16);
    w = sub32(sample * 32768, mul32(feedback, out[i]));
  }
  return to16(w >> 16);
}

void high_pass_filter(std::span<const std::int16_t> in, std::span<std::int16_t> out, HighPassState& s) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::int32_t v = in[i];
    // The feedforward taps 6631, -13262 and 6631 sum to zero, so a steady input settles to zero
    // output; >> 14 scales the sum back down.
    std::int32_t acc = 6631 * v;
    acc = sub32(acc, 13262 * std::int32_t{s.x1});
    acc = add32(acc, 6631 * std::int32_t{s.x2});
    acc = add32(acc, 7756 * std::int32_t{s.y1});
    acc = sub32(acc, 5620 * std::int32_t{s.y2});
    const std::int16_t y = to16(acc >> 14);
    // The history shifts before it is overwritten, so x2 takes the old x1 and y2 takes the old y1.
    s.x2 = s.x1;
    s.x1 = in[i];
    s.y2 = s.y1;
    s.y1 = y;
    out[i] = y;
  }
}

// The right shift that keeps the sum of squares of the band within 32 bits.
int energy_scale(std::span<const std::int16_t> band) {
  std::int16_t largest = 0;
  for (std::int16_t z : band) {
    // -32768 has no 16-bit absolute value and stays negative, never the largest.
    const std::int16_t magnitude = to16(z < 0 ? -std::int32_t{z} : z);
    if (magnitude > largest) largest = magnitude;
  }
  if (largest == 0) return 0;
  // Example: a largest magnitude of 32767 squares to just under 2^30, leaving a headroom of 1; a
  // 15-sample band has bit width 4, so the shift is 3, and 15 squares of about 2^30 shifted by 3
  // stay under 2^31.
  const int bits_of_length = static_cast<int>(std::bit_width(band.size()));
  const std::int32_t square = std::int32_t{largest} * largest;
  const int headroom = fixed::leading_zeros(static_cast<std::uint32_t>(square)) - 1;
  return bits_of_length >= headroom ? bits_of_length - headroom : 0;
}

}  // namespace

void split(std::span<const std::int16_t> input, std::span<std::int16_t> high, std::span<std::int16_t> low,
           SplitState& state) {
  const std::size_t half = input.size() / 2;
  assert(high.size() >= half && low.size() >= half);
  // The branches are written into the outputs, then combined in place.
  const std::span<std::int16_t> h = high.first(half);
  const std::span<std::int16_t> l = low.first(half);
  state.upper = split_branch(input, 0, h, state.upper, 20972, 41944);
  state.lower = split_branch(input, 1, l, state.lower, 5571, 11142);
  for (std::size_t i = 0; i < half; ++i) {
    const std::int32_t upper = h[i];
    const std::int32_t lower = l[i];
    // Example: branch outputs 100 and 30 give high 70 and low 130; to16 wraps sums past 16 bits.
    h[i] = to16(upper - lower);
    l[i] = to16(upper + lower);
  }
}

std::int16_t band_energy(std::span<const std::int16_t> band, std::int16_t offset, std::int16_t& total_energy) {
  const int scale = energy_scale(band);
  std::uint32_t energy = 0;
  for (std::int16_t z : band) {
    energy += static_cast<std::uint32_t>((std::int32_t{z} * z) >> scale);
  }
  if (energy == 0) return offset;
  const int zeros = fixed::leading_zeros(energy);
  // zeros normalises energy to e15 in [16384, 32767], so that energy * 2^scale is about e15 * 2^r.
  const int r = scale + 17 - zeros;
  const std::int32_t e15 = static_cast<std::int32_t>(energy < 16384 ? energy << (zeros - 17) : energy >> (17 - zeros));
  // Example: energy 16384 at scale 0 gives r 0, e15 16384 and f 674; energy 32768 gives r 1, e15
  // 16384 and f 674 + 48, so each doubling adds 48.
  std::int32_t f = to16(((24660 * (14336 + ((e15 & 16383) >> 4))) >> 19) + ((r * 24660) >> 9));
  if (f < 0) f = 0;
  // Once r is 0 or more, total jumps past 10 and stops growing; smaller energies add e15 >> -r,
  // roughly their unscaled value. A band of zero energy has already returned and adds nothing.
  if (total_energy <= 10) total_energy = to16(total_energy + (r >= 0 ? 11 : e15 >> -r));
  return to16(f + offset);
}

std::int16_t calculate_features(std::span<const std::int16_t> frame, Features& features, Scratch& scratch,
                                SplitStates& splits, HighPassState& high_pass) {
  const std::size_t n = frame.size();
  assert(n <= kMaxFrame && n % 16 == 0);
  std::int16_t total = 0;
  // Each split reads one scratch buffer and writes the other, so no band is
  // overwritten before its last use.
  std::int16_t* up = scratch.upper.data();
  std::int16_t* lo = scratch.lower.data();
  // For 240 samples, bands 5, 4 and 3 get 60 samples, band 2 gets 30, and bands 1 and 0 get 15
  // each; n % 16 == 0 keeps the input to every split even.
  const std::span<std::int16_t> h1(up, n / 2), l1(up + n / 2, n / 2);
  split(frame, h1, l1, splits[0]);
  const std::span<std::int16_t> h2(lo, n / 4), l2(lo + n / 4, n / 4);
  split(h1, h2, l2, splits[1]);
  // The order of these calls decides which bands still add to total before it passes 10.
  features[5] = band_energy(h2, 176, total);
  features[4] = band_energy(l2, 176, total);
  const std::span<std::int16_t> h3(lo, n / 4), l3(lo + n / 4, n / 4);
  split(l1, h3, l3, splits[2]);
  features[3] = band_energy(h3, 176, total);
  const std::span<std::int16_t> h4(up, n / 8), l4(up + n / 8, n / 8);
  split(l3, h4, l4, splits[3]);
  features[2] = band_energy(h4, 272, total);
  const std::span<std::int16_t> h5(lo, n / 16), l5(lo + n / 16, n / 16);
  split(l4, h5, l5, splits[4]);
  features[1] = band_energy(h5, 368, total);
  const std::span<std::int16_t> p(up, n / 16);
  high_pass_filter(l5, p, high_pass);
  features[0] = band_energy(p, 368, total);
  return total;
}

}  // namespace murmeld::filterbank
