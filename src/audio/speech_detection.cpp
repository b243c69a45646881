#include "src/audio/speech_detection.hpp"

#include "common/huge_pages.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "src/audio/audio_conditioning.hpp"
#include "src/audio/magnitude_sum.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora_lib::audio {
namespace {

// Noise and speech mixtures per sub-band, their start means and deviations, the
// lower bound of the speech means and the ceilings of the noise means.
const murmeld::Model kVadModel{
    34,   52,    61,    72,    42,    17,   103,  68,   65,    54,   64,   80,    // noise weights
    43,   53,    18,    90,    30,    46,   56,   24,   76,    36,   52,   66,    // speech weights
    6799, 4771,  7070,  6775,  6843,  3225, 7659, 3939, 7626,  7328, 5091, 4424,  // noise means
    8279, 10067, 10053, 11805, 11687, 6224, 9636, 9554, 10973, 7657, 8468, 7466,  // speech means
    361,  1044,  514,   557,   718,   630,  394,  763,  476,   735,  422,  453,   // noise deviations
    599,  451,   564,   483,   545,   1292, 409,  808,  526,   1447, 1089, 722,   // speech deviations
    640,  768,                                                                    // minimum means
    9232, 9101,  8952,  8830,  8653,  8555};                                      // maximum noise means

// Over-hang limits, local and global thresholds for 10, 20 and 30 ms frames.
const murmeld::Mode kVadMode{8, 4, 3, 14, 7, 5, 24, 21, 24, 57, 48, 57};

// Runs of speech frames joined into segments as the signal arrives, in pieces of any
// length: frames are gathered in one reused buffer of 1,440 samples. Each run is kept
// by place; with `keep_samples` also its samples, gathered in one reused buffer and
// copied out at their size when the run closes. A whole frame waits for its decision,
// from `decide` or handed in.
class FrameJoiner {
 public:
  FrameJoiner(std::uint8_t speaker, std::vector<std::string>& refusals, bool keep_samples)
      : speaker_(speaker), refusals_(refusals), keep_samples_(keep_samples) {}

  void feed(std::span<const std::int16_t> pcm, const FrameDecision& decide) {
    while (!pcm.empty()) {
      pcm = pcm.subspan(fill(pcm));
      if (full()) judged(decide(frame_));
    }
  }

  FrameRuns finish(const FrameDecision& decide) {
    if (pad()) judged(decide(frame_));
    return close();
  }

  // Takes samples up to a whole frame; gives how many.
  std::size_t fill(std::span<const std::int16_t> pcm) {
    const std::size_t n = std::min(kVadFrame - filled_, pcm.size());
    std::copy_n(pcm.begin(), n, frame_.begin() + static_cast<std::ptrdiff_t>(filled_));
    filled_ += n;
    return n;
  }
  bool full() const { return filled_ == kVadFrame; }
  std::span<const std::int16_t> frame() const { return frame_; }
  // The last frame made whole with zeros; false when no samples wait.
  bool pad() {
    if (filled_ == 0) return false;
    std::fill(frame_.begin() + static_cast<std::ptrdiff_t>(filled_), frame_.end(), std::int16_t{0});
    return true;
  }
  // After the last frame's decision.
  FrameRuns close() {
    if (open_) close_run(static_cast<float>(samples_) / 48000.0f);
    return std::move(runs_);
  }

  // The decision on the waiting frame.
  void judged(const murmeld::Prediction& decision) {
    const float t = static_cast<float>(runs_.frames) * 1440.0f / 48000.0f;
    ++runs_.frames;
    if (!decision.ok()) refusals_.push_back("  VAD prediction error: " + decision.error().display());
    if (decision.is_speech()) {
      ++runs_.speech_frames;
      if (!open_) {
        open_ = true;
        start_ = t;
        first_ = samples_;
        count_ = 0;
        run_.clear();
      }
      count_ += filled_;
      if (keep_samples_) {
        const std::size_t at = run_.size();
        run_.resize(at + filled_);
        for (std::size_t i = 0; i < filled_; ++i) run_[at + i] = from_pcm16(frame_[i]);
      }
    } else if (open_) {
      close_run(t);
    }
    samples_ += filled_;
    filled_ = 0;
  }

 private:
  void close_run(float end) {
    open_ = false;
    if (count_ > 0) runs_.runs.push_back(SpeechRun{first_, count_, start_, end, speaker_});
    if (keep_samples_ && count_ > 0) {
      std::vector<float> samples;
      samples.reserve(run_.size());
      common::prefault_pages(samples.data(), run_.size() * sizeof(float));
      samples.assign(run_.begin(), run_.end());
      runs_.segments.push_back(SpeechSegment{std::move(samples), start_, end, speaker_});
    }
    run_.clear();
  }

  std::uint8_t speaker_;
  std::vector<std::string>& refusals_;
  bool keep_samples_;
  std::vector<std::int16_t> frame_ = std::vector<std::int16_t>(kVadFrame);
  std::size_t filled_ = 0;
  std::size_t samples_ = 0;
  std::vector<float> run_;
  bool open_ = false;
  float start_ = 0.0f;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  FrameRuns runs_;
};

// The levels of the signal, taken as its 16-bit form is made.
struct Levels {
  float largest = 0.0f;
  MagnitudeSum sum;
  std::size_t count = 0;

  void add(std::span<const float> samples, std::span<std::int16_t> pcm) {
    largest = std::max(largest, to_pcm16_block_with_peak(samples, pcm));  // NaN is ignored
    sum.add(samples);
    count += samples.size();
  }
};

// Samples converted per piece of a block.
constexpr std::size_t kPcmPiece = 4096;

// The lines after a side's last frame: its levels, its refusals, how much was speech.
void report_detection(const std::string& name, const Levels& levels, const FrameRuns& runs,
                      const std::vector<std::string>& refusals) {
  const float average = levels.sum.value() / static_cast<float>(levels.count);
  common::log::progress("  Audio levels - max: " + common::format_fixed(levels.largest, 4) +
                        ", avg: " + common::format_fixed(average, 4));
  for (const std::string& refusal : refusals) common::log::warning(refusal);
  const float percentage =
      runs.frames == 0 ? 0.0f : static_cast<float>(runs.speech_frames) / static_cast<float>(runs.frames) * 100.0f;
  common::log::progress("  VAD detected " + common::format_fixed(percentage, 1) + "% speech (" +
                        std::to_string(runs.speech_frames) + '/' + std::to_string(runs.frames) + " chunks)");
  common::log::progress("  Found " + std::to_string(runs.runs.size()) + " speech segments for " + name);
}

using Stream = std::function<common::Status(const ConditionedRecording::BlockSink&)>;

common::Result<FrameRuns> detect_in_stream(const Stream& stream, std::uint8_t speaker, std::uint32_t sample_rate,
                                           const FrameDecision& decide, bool keep_samples) {
  const std::string name = speaker_name(speaker);
  common::log::progress("  Running VAD for " + name + " speaker...");
  if (sample_rate != kVadSampleRate) {
    return common::fail("VAD requires 48kHz audio, got " + std::to_string(sample_rate) + "Hz");
  }
  // Refusals are written after the levels line, which needs the whole signal first.
  std::vector<std::string> refusals;
  FrameJoiner joiner(speaker, refusals, keep_samples);
  Levels levels;
  std::array<std::int16_t, kPcmPiece> pcm;
  const common::Status streamed = stream([&](std::span<const float> block) {
    for (std::size_t at = 0; at < block.size(); at += kPcmPiece) {
      const std::span<const float> piece = block.subspan(at, std::min(kPcmPiece, block.size() - at));
      const std::span<std::int16_t> converted = std::span(pcm).first(piece.size());
      levels.add(piece, converted);
      joiner.feed(converted, decide);
    }
  });
  if (!streamed) return streamed.failure();
  // The last, zero-padded frame is judged first, so its refusal is written too.
  FrameRuns runs = joiner.finish(decide);
  report_detection(name, levels, runs, refusals);
  return runs;
}

Stream recording_stream(ConditionedRecording& recording) {
  return [&recording](const ConditionedRecording::BlockSink& sink) { return recording.stream(sink); };
}

Stream samples_stream(std::span<const float> samples) {
  return [samples](const ConditionedRecording::BlockSink& sink) {
    sink(samples);
    return common::Status{};
  };
}

// detect_in_stream with a fresh detector judging the frames.
common::Result<FrameRuns> detect_with_detector(const Stream& stream, std::uint8_t speaker, std::uint32_t sample_rate,
                                               bool keep_samples) {
  murmeld::VoiceActivityDetector vad = make_voice_activity_detector();
  const FrameDecision decide = [&vad](std::span<const std::int16_t> frame) { return vad.predict_48khz(frame); };
  return detect_in_stream(stream, speaker, sample_rate, decide, keep_samples);
}

// Samples of a recording read per block when its frames are pulled.
constexpr std::size_t kReadBlock = 16384;

// One side's detection pulled frame by frame: its recording read in blocks, its levels
// and 16-bit form taken as they are read, as detect_in_stream takes them.
class PulledSide {
 public:
  PulledSide(ConditionedRecording& recording, std::uint8_t speaker)
      : recording_(recording), joiner_(speaker, refusals_, false) {}

  // The next frame that `vad` must run its front end for (the frames before it that it
  // judges without are judged on the way); empty at the end or after a failed read.
  std::span<const std::int16_t> next_frame_for(murmeld::VoiceActivityDetector& vad) {
    for (;;) {
      const std::span<const std::int16_t> frame = next_frame();
      if (frame.empty()) return frame;
      const std::optional<murmeld::Prediction> settled = vad.predict_48khz_if_settled(frame);
      if (!settled) return frame;
      joiner_.judged(*settled);
    }
  }
  void judged(const murmeld::Prediction& decision) { joiner_.judged(decision); }

  const common::Status& status() const { return status_; }
  const Levels& levels() const { return levels_; }
  const std::vector<std::string>& refusals() const { return refusals_; }
  FrameRuns close() { return joiner_.close(); }

 private:
  std::span<const std::int16_t> next_frame() {
    while (!joiner_.full()) {
      if (pcm_at_ < pcm_.size()) {
        pcm_at_ += joiner_.fill(pcm_.subspan(pcm_at_));
      } else if (block_at_ < block_.size()) {
        const std::span<const float> piece = block_.subspan(block_at_, std::min(kPcmPiece, block_.size() - block_at_));
        pcm_ = std::span(pcm_buffer_).first(piece.size());
        pcm_at_ = 0;
        levels_.add(piece, pcm_);
        block_at_ += piece.size();
      } else if (status_.ok() && read_ < recording_.size()) {
        block_ = std::span(block_buffer_).first(std::min(kReadBlock, recording_.size() - read_));
        block_at_ = 0;
        status_ = recording_.read(read_, block_);
        if (!status_) return {};
        read_ += block_.size();
      } else {
        if (ended_ || !status_.ok()) return {};
        ended_ = true;
        return joiner_.pad() ? joiner_.frame() : std::span<const std::int16_t>{};
      }
    }
    return joiner_.frame();
  }

  ConditionedRecording& recording_;
  std::vector<std::string> refusals_;
  FrameJoiner joiner_;
  Levels levels_;
  std::vector<float> block_buffer_ = std::vector<float>(kReadBlock);
  std::span<float> block_;
  std::size_t block_at_ = 0;
  std::array<std::int16_t, kPcmPiece> pcm_buffer_{};
  std::span<std::int16_t> pcm_;
  std::size_t pcm_at_ = 0;
  std::size_t read_ = 0;
  bool ended_ = false;
  common::Status status_;
};

// Both sides' frames judged until both end (or the user side fails), each detector's
// front end beside the other's wherever both have a frame that needs it.
void judge_side_by_side(PulledSide& user, PulledSide& remote) {
  murmeld::VoiceActivityDetector user_vad = make_voice_activity_detector();
  murmeld::VoiceActivityDetector remote_vad = make_voice_activity_detector();
  std::span<const std::int16_t> user_frame = user.next_frame_for(user_vad);
  std::span<const std::int16_t> remote_frame = remote.next_frame_for(remote_vad);
  while (!user_frame.empty() || !remote_frame.empty()) {
    if (!user_frame.empty() && !remote_frame.empty()) {
      const auto [first, second] =
          murmeld::VoiceActivityDetector::predict_48khz_pair(user_vad, user_frame, remote_vad, remote_frame);
      user.judged(first);
      remote.judged(second);
    } else if (!user_frame.empty()) {
      user.judged(user_vad.predict_48khz(user_frame));
    } else {
      remote.judged(remote_vad.predict_48khz(remote_frame));
    }
    user_frame = user.next_frame_for(user_vad);
    // The user side's failure is the one reported: the remote side is not read further.
    if (!user.status()) return;
    remote_frame = remote.next_frame_for(remote_vad);
  }
}

}  // namespace

common::Result<SideBySideRuns> detect_speech_runs_side_by_side(ConditionedRecording& user,
                                                               ConditionedRecording& remote,
                                                               std::uint32_t sample_rate) {
  if (sample_rate != kVadSampleRate) {
    common::log::progress(std::string("  Running VAD for ") + speaker_name(0) + " speaker...");
    return common::fail("VAD requires 48kHz audio, got " + std::to_string(sample_rate) + "Hz");
  }
  PulledSide sides[] = {PulledSide(user, 0), PulledSide(remote, 1)};
  judge_side_by_side(sides[0], sides[1]);
  SideBySideRuns found;
  for (std::uint8_t speaker = 0; speaker < 2; ++speaker) {
    PulledSide& side = sides[speaker];
    const std::string name = speaker_name(speaker);
    common::log::progress("  Running VAD for " + name + " speaker...");
    if (!side.status()) return side.status().failure();
    FrameRuns runs = side.close();
    report_detection(name, side.levels(), runs, side.refusals());
    (speaker == 0 ? found.user : found.remote) = std::move(runs.runs);
  }
  return found;
}

murmeld::VoiceActivityDetector make_voice_activity_detector() {
  return murmeld::VoiceActivityDetector::new_with_model(kVadModel, kVadMode);
}

namespace {

#if defined(__SSE2__)
// Eight samples a step; with `kPeak` also their largest magnitude, NaN ignored
// (_mm_max_ps gives its second operand where the first is NaN). The limited values
// times 32767 lie within 16 bits, so the saturating pack is the plain narrowing; the
// compiler would narrow lane by lane.
template <bool kPeak>
std::size_t to_pcm16_lanes(std::span<const float> samples, std::span<std::int16_t> out, float& peak) {
  __m128 largest = _mm_setzero_ps();
  const __m128 sign = _mm_set1_ps(-0.0f);
  const auto converted = [&](std::size_t at) {
    const __m128 s = _mm_loadu_ps(samples.data() + at);
    if constexpr (kPeak) largest = _mm_max_ps(_mm_andnot_ps(sign, s), largest);
    const __m128 limited = _mm_min_ps(_mm_max_ps(s, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_and_ps(limited, _mm_cmpord_ps(s, s)), _mm_set1_ps(kPcm16Scale)));
  };
  std::size_t i = 0;
  for (; i + 8 <= samples.size(); i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + i), _mm_packs_epi32(converted(i), converted(i + 4)));
  }
  if constexpr (kPeak) {
    alignas(16) std::array<float, 4> lanes;
    _mm_store_ps(lanes.data(), largest);
    for (float lane : lanes) peak = std::max(peak, lane);
  }
  return i;
}
#endif

}  // namespace

float to_pcm16_block_with_peak(std::span<const float> samples, std::span<std::int16_t> out) {
#if defined(__SSE2__)
  float peak = 0.0f;
  const std::size_t i = to_pcm16_lanes<true>(samples, out, peak);
  for (std::size_t j = i; j < samples.size(); ++j) out[j] = to_pcm16(samples[j]);
  return std::max(peak, peak_of(samples.subspan(i)));
#else
  to_pcm16_block(samples, out);
  return peak_of(samples);
#endif
}

void to_pcm16_block(std::span<const float> samples, std::span<std::int16_t> out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  float unused = 0.0f;
  i = to_pcm16_lanes<false>(samples, out, unused);
#else
  // In groups of a fixed count, the choices apart from the arithmetic: the compiler
  // then widens both loops.
  constexpr std::size_t kConvertGroup = 16;
  for (; i + kConvertGroup <= samples.size(); i += kConvertGroup) {
    std::array<float, kConvertGroup> limited;
    for (std::size_t j = 0; j < kConvertGroup; ++j) {
      const float s = samples[i + j];
      const float clamped = std::clamp(s, -1.0f, 1.0f);
      limited[j] = std::isnan(s) ? 0.0f : clamped;
    }
    for (std::size_t j = 0; j < kConvertGroup; ++j) {
      out[i + j] = static_cast<std::int16_t>(static_cast<std::int32_t>(limited[j] * kPcm16Scale));
    }
  }
#endif
  for (; i < samples.size(); ++i) out[i] = to_pcm16(samples[i]);
}

FrameRuns join_speech_frames(std::span<const std::int16_t> pcm, std::uint8_t speaker, const FrameDecision& decide) {
  std::vector<std::string> refusals;
  FrameJoiner joiner(speaker, refusals, true);
  joiner.feed(pcm, decide);
  FrameRuns runs = joiner.finish(decide);
  for (const std::string& refusal : refusals) common::log::warning(refusal);
  return runs;
}

common::Result<std::vector<SpeechSegment>> detect_speech_segments(std::span<const float> samples, std::uint8_t speaker,
                                                                  std::uint32_t sample_rate) {
  auto runs = detect_with_detector(samples_stream(samples), speaker, sample_rate, true);
  if (!runs) return runs.failure();
  return std::move(runs->segments);
}

common::Result<std::vector<SpeechSegment>> detect_speech_segments(std::span<const float> samples, std::uint8_t speaker,
                                                                  std::uint32_t sample_rate,
                                                                  const FrameDecision& decide) {
  auto runs = detect_in_stream(samples_stream(samples), speaker, sample_rate, decide, true);
  if (!runs) return runs.failure();
  return std::move(runs->segments);
}

common::Result<std::vector<SpeechSegment>> detect_speech_segments(ConditionedRecording& recording, std::uint8_t speaker,
                                                                  std::uint32_t sample_rate) {
  auto runs = detect_with_detector(recording_stream(recording), speaker, sample_rate, true);
  if (!runs) return runs.failure();
  return std::move(runs->segments);
}

common::Result<std::vector<SpeechRun>> detect_speech_runs(ConditionedRecording& recording, std::uint8_t speaker,
                                                          std::uint32_t sample_rate) {
  auto runs = detect_with_detector(recording_stream(recording), speaker, sample_rate, false);
  if (!runs) return runs.failure();
  return std::move(runs->runs);
}

common::Status read_run_samples(ConditionedRecording& recording, std::size_t first, std::span<float> out) {
  if (auto read = recording.read(first, out); !read) return read;
  for (float& s : out) s = from_pcm16(to_pcm16(s));
  return {};
}

}  // namespace velmora_lib::audio
