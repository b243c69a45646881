/*
 * Turns 16-bit mono frames into speech decisions: 48 kHz frames are downsampled block by block
 * into frame_8khz_, then every frame's sub-band features go through judge, which gates on energy,
 * tests the noise and speech mixtures, adapts both models and leaves the final answer to the
 * hangover. The front end's filter states run on from frame to frame in front_end_. After a
 * digitally silent 48 kHz frame that leaves front_end_ unchanged, its features are cached in
 * settled_, so later silent frames of that size skip downsampling and filtering. The pair entry
 * point runs two detectors' downsamplers together and otherwise does what two single calls would
 * do.
 */
#include "speech/vad/voice_activity_detector.hpp"

#include "speech/vad/arithmetic.hpp"
#include "speech/vad/gaussian.hpp"
#include "speech/vad/model_layout.hpp"

#include <algorithm>

namespace murmeld {
namespace {

using fixed::add32;
using fixed::mul32;
using fixed::to16;

// The index of a frame length in these tables is the column that selects the per-length thresholds
// and hangover limits in the mode.
constexpr std::array<std::uint16_t, 3> kSizes8khz{80, 160, 240};
constexpr std::array<std::uint16_t, 3> kSizes48khz{480, 960, 1440};
using namespace layout;

// Leading redundant sign bits of a 32-bit value; 31 for 0.
std::int32_t normalisation_count(std::int32_t v) {
  if (v == 0) return 31;
  // XOR with the sign spread makes a negative value non-negative, so both signs count the same
  // bits. For example, 0x4000 has 17 leading zeros, which gives 16.
  return fixed::leading_zeros(static_cast<std::uint32_t>(v ^ (v >> 31))) - 1;
}

// The first Gaussian's share of a mixture's probability, in Q14.
std::int16_t first_share(std::int32_t first, std::int32_t sum) {
  // The caller only comes here when sum >> 12 is positive, so the divisor is never 0.
  const std::int16_t denominator = to16(sum >> 12);
  // Both operands drop their low 12 bits, and the factor 4 turns the quotient into Q14. For
  // example, first = 0x3000 and sum = 0x6000 give 49152 / 6 = 8192, which is one half.
  return to16(mul32(first & ~std::int32_t{0xFFF}, 4) / denominator);
}

// Any sample set, in groups the compiler widens, stopping at the first group with one.
bool is_silent(std::span<const std::int16_t> frame) {
  constexpr std::size_t kGroup = 32;
  std::size_t i = 0;
  for (; i + kGroup <= frame.size(); i += kGroup) {
    std::int16_t any = 0;
    for (std::size_t j = 0; j < kGroup; ++j) any = static_cast<std::int16_t>(any | frame[i + j]);
    if (any != 0) return false;
  }
  // The tail of fewer than 32 samples is checked one by one. An empty frame counts as silent.
  return std::all_of(frame.begin() + static_cast<std::ptrdiff_t>(i), frame.end(), [](std::int16_t x) { return x == 0; });
}

std::size_t column_of(std::size_t size, const std::array<std::uint16_t, 3>& sizes) {
  // Gives sizes.size(), which is 3, for a length that is not in the table. For example, 960 gives
  // 1.
  return static_cast<std::size_t>(std::find(sizes.begin(), sizes.end(), size) - sizes.begin());
}

}  // namespace

VoiceActivityDetector::VoiceActivityDetector(const Model& model, const Mode& mode)
    : model_(model), mode_(mode), downsampler_scratch_(resample::kScratchSize) {
  reset();
}

VoiceActivityDetector VoiceActivityDetector::new_with_model(const Model& model, const Mode& mode) {
  return VoiceActivityDetector(model, mode);
}

void VoiceActivityDetector::reset() {
  for (std::size_t i = 0; i < 12; ++i) {
    noise_means_[i] = model_[kNoiseMeans * 12 + i];
    speech_means_[i] = model_[kSpeechMeans * 12 + i];
    noise_deviations_[i] = model_[kNoiseDeviations * 12 + i];
    speech_deviations_[i] = model_[kSpeechDeviations * 12 + i];
  }
  // Each band's tracked minimums start high at 10000, so the first real features replace them.
  for (auto& values : low_values_) values.fill(10000);
  for (auto& ages : low_ages_) ages.fill(0);
  smoothed_minimum_.fill(1600);
  frame_count_ = 0;
  hangover_.reset();
  front_end_ = {};
  // A size of 0 matches no accepted frame, so the cache stays unused until a new silent frame
  // settles the front end.
  settled_ = {};
}

bool VoiceActivityDetector::settled_for(std::span<const std::int16_t> frame) const {
  return is_silent(frame) && settled_.size == frame.size() && settled_.front_end == front_end_;
}

std::optional<Prediction> VoiceActivityDetector::predict_48khz_if_settled(std::span<const std::int16_t> frame) {
  const std::size_t column = column_of(frame.size(), kSizes48khz);
  // Returns before any state changes. When the frame is settled, however, judge still updates the
  // models and the hangover.
  if (column == kSizes48khz.size() || !settled_for(frame)) return std::nullopt;
  return judge(settled_.features, settled_.total_energy, column);
}

Prediction VoiceActivityDetector::predict_48khz(std::span<const std::int16_t> frame) {
  const std::size_t column = column_of(frame.size(), kSizes48khz);
  if (column == kSizes48khz.size()) return Error{frame.size(), kSizes48khz};
  if (settled_for(frame)) return judge(settled_.features, settled_.total_energy, column);
  // This copy is compared with the state after the frame to see whether the front end came back to
  // where it started.
  const FrontEnd before = front_end_;
  // A frame of 480, 960 or 1440 samples gives 1, 2 or 3 blocks.
  const std::size_t blocks = frame.size() / resample::kInputBlock;
  for (std::size_t b = 0; b < blocks; ++b) {
    const resample::BlockJob job = block_job(frame, b);
    resample::resample_48khz_to_8khz(job.input, job.output, job.state, job.scratch);
  }
  return judge_downsampled(frame, before, column);
}

std::pair<Prediction, Prediction> VoiceActivityDetector::predict_48khz_pair(VoiceActivityDetector& first,
                                                                           std::span<const std::int16_t> first_frame,
                                                                           VoiceActivityDetector& second,
                                                                           std::span<const std::int16_t> second_frame) {
  const std::size_t column = column_of(first_frame.size(), kSizes48khz);
  // These cases go through two single calls instead: a mismatch of lengths, an unsupported length,
  // one detector passed twice (its state and scratch would be shared), or a settled frame (which
  // skips downsampling).
  if (column == kSizes48khz.size() || first_frame.size() != second_frame.size() || &first == &second ||
      first.settled_for(first_frame) || second.settled_for(second_frame)) {
    return {first.predict_48khz(first_frame), second.predict_48khz(second_frame)};
  }
  const FrontEnd first_before = first.front_end_, second_before = second.front_end_;
  for (std::size_t b = 0; b < first_frame.size() / resample::kInputBlock; ++b) {
    resample::resample_48khz_to_8khz_pair(first.block_job(first_frame, b), second.block_job(second_frame, b));
  }
  return {first.judge_downsampled(first_frame, first_before, column),
          second.judge_downsampled(second_frame, second_before, column)};
}

resample::BlockJob VoiceActivityDetector::block_job(std::span<const std::int16_t> frame, std::size_t block) {
  // Block b reads input samples 480b to 480b+479 and writes 8 kHz samples 80b to 80b+79. For
  // example, b = 2 reads 960..1439 and writes 160..239. All blocks reuse the same scratch.
  return {frame.subspan(block * resample::kInputBlock).first<resample::kInputBlock>(),
          std::span(frame_8khz_).subspan(block * resample::kOutputBlock).first<resample::kOutputBlock>(),
          front_end_.downsampler,
          std::span<std::int32_t, resample::kScratchSize>(downsampler_scratch_.data(), resample::kScratchSize)};
}

Prediction VoiceActivityDetector::judge_downsampled(std::span<const std::int16_t> frame, const FrontEnd& before,
                                                    std::size_t column) {
  const std::size_t blocks = frame.size() / resample::kInputBlock;
  filterbank::Features features{};
  // Only the 80, 160 or 240 samples written for this frame are used.
  const std::int16_t total_energy =
      filterbank::calculate_features(std::span(frame_8khz_).first(blocks * resample::kOutputBlock), features,
                                     feature_scratch_, front_end_.splits, front_end_.high_pass);
  // A fixed point of the front end under silence: silent frames that find it again need
  // no recomputing.
  if (before == front_end_ && is_silent(frame)) settled_ = {frame.size(), features, total_energy, front_end_};
  return judge(features, total_energy, column);
}

Prediction VoiceActivityDetector::predict_8khz(std::span<const std::int16_t> frame) {
  // Checked before the front end, whose buffers hold at most 240 samples.
  const std::size_t column = column_of(frame.size(), kSizes8khz);
  if (column == kSizes8khz.size()) return Error{frame.size(), kSizes8khz};
  filterbank::Features features{};
  const std::int16_t total_energy =
      filterbank::calculate_features(frame, features, feature_scratch_, front_end_.splits, front_end_.high_pass);
  return judge(features, total_energy, column);
}

Prediction VoiceActivityDetector::judge(const filterbank::Features& features, std::int16_t total_energy,
                                        std::size_t column) {
  bool speech = false;
  // At an energy of 10 or less the frame counts as noise without testing, and neither the models
  // nor frame_count_ change. The hangover still sees the frame.
  if (total_energy > 10) {
    Responsibilities responsibilities;
    speech = test_hypotheses(features, column, responsibilities);
    update_models(features, speech, responsibilities);
    ++frame_count_;
  }
  return hangover_.decide(speech, mode_[kFirstOverHang + column], mode_[kSecondOverHang + column]);
}

bool VoiceActivityDetector::test_hypotheses(const filterbank::Features& x, std::size_t column,
                                            Responsibilities& out) const {
  const std::int32_t local_threshold = mode_[kLocalThreshold + column];
  bool local_speech = false;
  std::int32_t ratio_sum = 0;
  for (std::size_t c = 0; c < kBands; ++c) {
    std::array<std::int32_t, 2> noise{}, speech{};
    for (std::size_t k = 0; k < 2; ++k) {
      // Gaussian k of band c is stored at k * 6 + c.
      const std::size_t i = k * kBands + c;
      const GaussianProbability n = gaussian_probability(x[c], noise_means_[i], noise_deviations_[i]);
      noise[k] = mul32(model_value(kNoiseWeights, k, c), n.probability);
      out.noise_delta[i] = n.delta;
      const GaussianProbability s = gaussian_probability(x[c], speech_means_[i], speech_deviations_[i]);
      speech[k] = mul32(model_value(kSpeechWeights, k, c), s.probability);
      out.speech_delta[i] = s.delta;
    }
    const std::int32_t h0 = add32(noise[0], noise[1]);
    const std::int32_t h1 = add32(speech[0], speech[1]);
    // This is roughly log2(h1 / h0). For example, h0 = 2^10 and h1 = 2^14 have 20 and 16 redundant
    // sign bits, which gives a ratio of 4.
    const std::int32_t ratio = normalisation_count(h0) - normalisation_count(h1);
    if (4 * ratio > local_threshold) local_speech = true;
    ratio_sum += ratio * kBandWeights[c];

    const bool noise_likely = to16(h0 >> 12) > 0;
    // When the noise mixture is too small to divide by, the first Gaussian takes the whole Q14
    // share and the second takes 0. A speech mixture that is too small gives no share to either
    // Gaussian.
    out.noise_share[c] = noise_likely ? first_share(noise[0], h0) : std::int16_t{16384};
    out.noise_share[kBands + c] = to16(16384 - out.noise_share[c]);
    if (to16(h1 >> 12) > 0) {
      out.speech_share[c] = first_share(speech[0], h1);
      out.speech_share[kBands + c] = to16(16384 - out.speech_share[c]);
    } else {
      out.speech_share[c] = 0;
      out.speech_share[kBands + c] = 0;
    }
  }
  // Speech is decided either by any single band above the local threshold or by the weighted sum
  // of all six bands reaching the global threshold.
  return local_speech || ratio_sum >= mode_[kGlobalThreshold + column];
}

}  // namespace murmeld
