#pragma once
// speech/vad: namespace murmeld, the voice-activity detector and its front end.
// murmeld::VoiceActivityDetector: frame-by-frame speech decisions on 16-bit mono audio,
// in integer arithmetic with results fixed bit for bit.
//
// Each 8 kHz frame (48 kHz frames are downsampled first) becomes six sub-band log
// energies. An energy gate drops near-silent frames; the rest are tested against a
// noise and a speech model (two Gaussians per sub-band), decided with local and global
// thresholds, and both models adapt to the signal, the noise model following each
// sub-band's recent minimum. A hangover keeps the answer at speech for a few frames
// after speech. One detector belongs to one caller; predictions mutate it.

#include "speech/vad/error.hpp"
#include "speech/vad/filterbank.hpp"
#include "speech/vad/hangover.hpp"
#include "speech/vad/resample.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace murmeld {

// Weights (noise, speech), means (noise, speech), deviations (noise, speech), each 12
// values [k][c]; minimum means [k] (2); maximum noise means [c] (6).
using Model = std::array<std::int16_t, 80>;
// By frame length 10, 20, 30 ms: first over-hang limits, second over-hang limits,
// local thresholds, global thresholds.
using Mode = std::array<std::int16_t, 12>;

class VoiceActivityDetector {
 public:
  // Copies model and mode unchecked, then resets.
  static VoiceActivityDetector new_with_model(const Model& model, const Mode& mode);

  // Back to the start state: means and deviations from the model, minimum tracking
  // and counters cleared, front-end filters at 0.
  void reset();

  // Frames of 80, 160 or 240 samples (10, 20, 30 ms at 8 kHz).
  Prediction predict_8khz(std::span<const std::int16_t> frame);
  // Frames of 480, 960 or 1440 samples (10, 20, 30 ms at 48 kHz).
  Prediction predict_48khz(std::span<const std::int16_t> frame);
  // predict_48khz of two detectors on a frame each, their downsamplers run side by side
  // where both need them: the answers and the states after are those of the two calls.
  static std::pair<Prediction, Prediction> predict_48khz_pair(VoiceActivityDetector& first,
                                                              std::span<const std::int16_t> first_frame,
                                                              VoiceActivityDetector& second,
                                                              std::span<const std::int16_t> second_frame);
  // predict_48khz where it judges the frame without its front end (digital silence
  // that finds the front end settled); none, and nothing changed, where it would not.
  std::optional<Prediction> predict_48khz_if_settled(std::span<const std::int16_t> frame);

 private:
  static constexpr std::size_t kBands = filterbank::kBands;
  static constexpr std::size_t kTracked = 16;
  using PerGaussian = std::array<std::int16_t, 2 * kBands>;  // [k][c] as k * 6 + c

  // What the hypothesis test hands to the model update, per Gaussian and sub-band.
  struct Responsibilities {
    std::array<std::int16_t, 2 * kBands> noise_delta{}, speech_delta{};
    std::array<std::int16_t, 2 * kBands> noise_share{}, speech_share{};
  };

  // Everything the front end carries from frame to frame.
  struct FrontEnd {
    resample::DownsamplerState downsampler{};
    filterbank::SplitStates splits{};
    filterbank::HighPassState high_pass{};
    bool operator==(const FrontEnd&) const = default;
  };
  // A frame of digital silence that left the front end as it found it: each later
  // silent frame of that size that finds the front end in that state again gives these
  // same features and leaves it so, also after speech in between (size 0: none yet).
  struct SettledSilence {
    std::size_t size = 0;
    filterbank::Features features{};
    std::int16_t total_energy = 0;
    FrontEnd front_end{};
  };

  VoiceActivityDetector(const Model& model, const Mode& mode);

  Prediction judge(const filterbank::Features& features, std::int16_t total_energy, std::size_t column);
  bool settled_for(std::span<const std::int16_t> frame) const;
  // Block `block` of a 48 kHz frame as the downsampler takes it.
  resample::BlockJob block_job(std::span<const std::int16_t> frame, std::size_t block);
  // The rest of predict_48khz once the frame is downsampled; `before`: the front end
  // before the frame.
  Prediction judge_downsampled(std::span<const std::int16_t> frame, const FrontEnd& before, std::size_t column);

  std::int16_t model_value(std::size_t group, std::size_t k, std::size_t c) const {
    return model_[group * 12 + k * kBands + c];
  }
  // Means of sub-band c weighted by a weight group of the model: [0][c] and [1][c].
  std::int32_t weighted_mean(const PerGaussian& means, std::size_t weights, std::size_t c) const;
  bool test_hypotheses(const filterbank::Features& x, std::size_t column, Responsibilities& out) const;
  void update_models(const filterbank::Features& x, bool speech, const Responsibilities& r);
  void update_band(std::size_t c, std::int16_t feature, bool speech, const Responsibilities& r,
                   std::int16_t& ceiling_base);
  void separate_and_limit(std::size_t c, std::int16_t& ceiling_base);
  std::int16_t track_minimum(std::size_t c, std::int16_t feature);

  Model model_;
  Mode mode_;

  PerGaussian noise_means_{}, speech_means_{}, noise_deviations_{}, speech_deviations_{};
  std::array<std::array<std::int16_t, kTracked>, kBands> low_values_{}, low_ages_{};
  std::array<std::int16_t, kBands> smoothed_minimum_{};
  std::uint64_t frame_count_ = 0;
  Hangover hangover_;

  FrontEnd front_end_{};
  SettledSilence settled_{};
  std::vector<std::int32_t> downsampler_scratch_;
  filterbank::Scratch feature_scratch_{};
  std::array<std::int16_t, filterbank::kMaxFrame> frame_8khz_{};
};

}  // namespace murmeld
