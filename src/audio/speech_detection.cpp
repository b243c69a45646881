#include "src/audio/speech_detection.hpp"

#include "common/text.hpp"
#include "speech/vad/voice_activity_detector.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <utility>

namespace velmora_lib::audio {
namespace {

// Noise and speech mixtures per sub-band, their start means and deviations, the
// lower bound of the speech means and the ceilings of the noise means.
const murmeld::Model kVadModel{
    34,    52,   61,    72,    42,    17,    103,   68,    65,   54,   64,   80,    // noise weights
    43,    53,   18,    90,    30,    46,    56,    24,    76,   36,   52,   66,    // speech weights
    6799,  4771, 7070,  6775,  6843,  3225,  7659,  3939,  7626, 7328, 5091, 4424,  // noise means
    8279,  10067, 10053, 11805, 11687, 6224, 9636,  9554,  10973, 7657, 8468, 7466,  // speech means
    361,   1044, 514,   557,   718,   630,   394,   763,   476,  735,  422,  453,   // noise deviations
    599,   451,  564,   483,   545,   1292,  409,   808,   526,  1447, 1089, 722,   // speech deviations
    640,   768,                                                                      // minimum means
    9232,  9101, 8952,  8830,  8653,  8555};                                         // maximum noise means

// Over-hang limits, local and global thresholds for 10, 20 and 30 ms frames.
const murmeld::Mode kVadMode{8, 4, 3, 14, 7, 5, 24, 21, 24, 57, 48, 57};

// Writes the levels line and returns the signal in 16 bits, in one pass: the in-order
// 32-bit sum is a serial chain that the conversion runs alongside.
std::vector<std::int16_t> levels_and_pcm16(std::span<const float> samples) {
  std::vector<std::int16_t> pcm(samples.size());
  float largest = 0.0f;
  float sum = -0.0f;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float magnitude = std::fabs(samples[i]);
    if (magnitude > largest) largest = magnitude;  // NaN is ignored
    sum += magnitude;
    pcm[i] = to_pcm16(samples[i]);
  }
  const float average = sum / static_cast<float>(samples.size());
  std::cout << "  Audio levels - max: " << common::format_fixed(largest, 4)
            << ", avg: " << common::format_fixed(average, 4) << '\n';
  return pcm;
}

void close_segment(FrameRuns& runs, std::vector<float>& buffer, float start, float end, std::uint8_t speaker) {
  if (!buffer.empty()) runs.segments.push_back(SpeechSegment{std::move(buffer), start, end, speaker});
  buffer.clear();  // valid again after the move
}

}  // namespace

std::int16_t to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * kPcm16Scale);
}

FrameRuns join_speech_frames(std::span<const std::int16_t> pcm, std::uint8_t speaker, const FrameDecision& decide) {
  FrameRuns runs;
  std::vector<std::int16_t> frame(kVadFrame);
  std::vector<float> buffer;
  bool open = false;
  float start = 0.0f;
  for (std::size_t offset = 0; offset < pcm.size(); offset += kVadFrame) {
    const std::span<const std::int16_t> own = pcm.subspan(offset, std::min(kVadFrame, pcm.size() - offset));
    const float t = static_cast<float>(runs.frames) * 1440.0f / 48000.0f;
    ++runs.frames;
    std::copy(own.begin(), own.end(), frame.begin());
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(own.size()), frame.end(), std::int16_t{0});
    const murmeld::Prediction decision = decide(frame);
    if (!decision.ok()) std::cerr << "  VAD prediction error: " << decision.error().display() << '\n';
    if (decision.is_speech()) {
      ++runs.speech_frames;
      if (!open) {
        open = true;
        start = t;
        buffer.clear();
      }
      const std::size_t at = buffer.size();
      buffer.resize(at + own.size());
      for (std::size_t i = 0; i < own.size(); ++i) buffer[at + i] = static_cast<float>(own[i]) / kPcm16Scale;
    } else if (open) {
      open = false;
      close_segment(runs, buffer, start, t, speaker);
    }
  }
  if (open) close_segment(runs, buffer, start, static_cast<float>(pcm.size()) / 48000.0f, speaker);
  return runs;
}

common::Result<std::vector<SpeechSegment>> detect_speech_segments(std::span<const float> samples,
                                                                  std::uint8_t speaker, std::uint32_t sample_rate) {
  const std::string name = speaker_name(speaker);
  std::cout << "  Running VAD for " << name << " speaker..." << std::endl;
  if (sample_rate != kVadSampleRate) {
    return common::fail("VAD requires 48kHz audio, got " + std::to_string(sample_rate) + "Hz");
  }
  const std::vector<std::int16_t> pcm = levels_and_pcm16(samples);

  murmeld::VoiceActivityDetector vad = murmeld::VoiceActivityDetector::new_with_model(kVadModel, kVadMode);
  FrameRuns runs = join_speech_frames(
      pcm, speaker, [&vad](std::span<const std::int16_t> frame) { return vad.predict_48khz(frame); });

  const float percentage = runs.frames == 0 ? 0.0f
                                            : static_cast<float>(runs.speech_frames) /
                                                  static_cast<float>(runs.frames) * 100.0f;
  std::cout << "  VAD detected " << common::format_fixed(percentage, 1) << "% speech (" << runs.speech_frames << '/'
            << runs.frames << " chunks)\n"
            << "  Found " << runs.segments.size() << " speech segments for " << name << std::endl;
  return std::move(runs.segments);
}

}  // namespace velmora_lib::audio
