/*
 * Checks how speech detection cuts 48 kHz audio into 1,440-sample frames, asks a per-frame
 * decision callback whether each frame is speech, and joins runs of speech frames into segments
 * with start and end times in seconds. The Script helper fixes each frame's answer in advance from
 * a string of marks, including refused frames, and records the size of every frame it is handed.
 * The tests compare join_speech_frames on 16-bit samples with detect_speech_segments on float
 * samples. They also pin down the float to 16-bit conversion helpers, the progress lines detection
 * prints to standard output and the refusals it prints to standard error.
 */
#include "src/audio/speech_detection.hpp"

#include "common/text.hpp"
#include "src/audio/audio_conditioning.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velmora_lib::audio {
namespace {

// A decision per frame from a script: 's' speech, '.' no speech, 'e' a refused frame.
struct Script {
  std::string marks;
  std::vector<std::size_t> frame_sizes;
  FrameDecision decision() {
    return [this](std::span<const std::int16_t> frame) -> murmeld::Prediction {
      // The count of frames seen so far picks this frame's mark, so marks are read in frame order;
      // a frame beyond the last mark makes at throw std::out_of_range.
      const char mark = marks.at(frame_sizes.size());
      frame_sizes.push_back(frame.size());
      // The refusal carries the frame's own size and the list 480, 960, 1440, whose text the
      // standard-error test below checks word for word; a 1440-sample frame is refused here even
      // though its size is in the list.
      if (mark == 'e') return murmeld::Error{frame.size(), {480, 960, 1440}};
      // Any mark other than 's' or 'e' counts as no speech.
      return mark == 's';
    };
  }
};

// Sample i holds i % 30000, which stays under the 16-bit limit and differs for every index below
// 30,000, so a segment's end samples show where in the signal it was cut.
std::vector<std::int16_t> ramp(std::size_t n) {
  std::vector<std::int16_t> pcm(n);
  for (std::size_t i = 0; i < n; ++i) pcm[i] = static_cast<std::int16_t>(i % 30000);
  return pcm;
}

struct SegmentShape {
  float start, end;
  std::size_t samples;
  std::size_t first_sample;  // index in the signal
};

struct JoinCase {
  const char* name;
  std::size_t length;
  std::string marks;
  std::vector<SegmentShape> segments;
  // Only frames marked 's' count here; a refused frame is neither speech nor counted, as
  // ErrorEndsARun shows.
  std::size_t speech_frames;
};

class JoinSpeechFrames : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinSpeechFrames, RunsOfSpeechFramesBecomeSegments) {
  const JoinCase& c = GetParam();
  const std::vector<std::int16_t> pcm = ramp(c.length);
  Script script{c.marks, {}};
  ::testing::internal::CaptureStderr();
  // Speaker 1 is carried into every segment; standard error is captured only to keep refusal lines
  // out of the test output.
  const FrameRuns runs = join_speech_frames(pcm, 1, script.decision());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs.frames, c.marks.size());
  EXPECT_EQ(runs.speech_frames, c.speech_frames);
  // Every frame reaches the decision as 1,440 samples, even a short last one.
  for (std::size_t size : script.frame_sizes) EXPECT_EQ(size, 1440u);
  ASSERT_EQ(runs.segments.size(), c.segments.size());
  for (std::size_t i = 0; i < c.segments.size(); ++i) {
    const SpeechSegment& s = runs.segments[i];
    EXPECT_EQ(s.start, c.segments[i].start) << i;
    EXPECT_EQ(s.end, c.segments[i].end) << i;
    EXPECT_EQ(s.speaker, 1);
    ASSERT_EQ(s.samples.size(), c.segments[i].samples) << i;
    const std::size_t first = c.segments[i].first_sample;
    // Segment samples are the 16-bit values divided by 32767, so matching both ends against the
    // ramp checks where the segment starts and that it holds exactly its own samples.
    EXPECT_EQ(s.samples.front(), static_cast<float>(pcm[first]) / 32767.0f);
    EXPECT_EQ(s.samples.back(), static_cast<float>(pcm[first + s.samples.size() - 1]) / 32767.0f);
  }
}

// A frame's start time as the detection computes it, multiplied first.
float at(int frame) { return static_cast<float>(frame) * 1440.0f / 48000.0f; }

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinSpeechFrames,
    ::testing::Values(
        JoinCase{"SpeechToTheEnd", 5000, "ss.s", {{0.0f, at(2), 2880, 0}, {at(3), 5000.0f / 48000.0f, 680, 4320}}, 3},
        JoinCase{"OneSampleLastFrame", 1441, ".s", {{at(1), 1441.0f / 48000.0f, 1, 1440}}, 1},
        JoinCase{"ErrorEndsARun", 1440 * 5, "sses.", {{0.0f, at(2), 2880, 0}, {at(3), at(4), 1440, 4320}}, 3},
        JoinCase{"NoSpeech", 1440 * 3, "...", {}, 0}, JoinCase{"Empty", 0, "", {}, 0},
        JoinCase{"ExactFrames", 2880, "ss", {{0.0f, 2880.0f / 48000.0f, 2880, 0}}, 2}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(JoinSpeechFrames, ShortLastFrameIsZeroPaddedForTheDetector) {
  const std::vector<std::int16_t> pcm(1441, 1000);
  std::vector<std::int16_t> seen;
  // Only the last frame seen is kept: with 1,441 samples that is the second frame, one real sample
  // followed by 1,439 zeros.
  const FrameDecision decide = [&](std::span<const std::int16_t> frame) -> murmeld::Prediction {
    seen.assign(frame.begin(), frame.end());
    return true;
  };
  join_speech_frames(pcm, 0, decide);
  ASSERT_EQ(seen.size(), 1440u);
  EXPECT_EQ(seen[0], 1000);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), std::int16_t{0}), 1439);
}

TEST(JoinSpeechFrames, RefusedFrameIsReportedOnStandardError) {
  const std::vector<std::int16_t> pcm(1440, 0);
  Script script{"e", {}};
  ::testing::internal::CaptureStderr();
  join_speech_frames(pcm, 0, script.decision());
  // The line is indented by two spaces and gives each valid size with its length in milliseconds
  // at 48 kHz.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "  VAD prediction error: invalid frame size of 1440 samples; valid sizes are 480 samples (10ms), "
            "960 samples (20ms), or 1440 samples (30ms)\n");
}

// The detection of a whole recording reports the refusals that the joining of its
// 16-bit frames reports, the last, zero-padded frame's among them, with the same segments.
TEST(DetectSpeechSegments, ReportsTheRefusalsOfEveryFrameAsTheJoiningDoes) {
  // Each signal is 100 samples past its whole frames, so the last frame is short and padded; 'se',
  // 'ssse' and 's.e' refuse exactly that padded frame.
  for (const std::string marks : {"se", "ssse", "es", "s.e", "ses"}) {
    SCOPED_TRACE(marks);
    const std::vector<float> samples(1440 * (marks.size() - 1) + 100, 0.25f);
    std::vector<std::int16_t> pcm(samples.size());
    // Both paths see the same 16-bit values, because the joining gets the converted block of the
    // same float signal.
    to_pcm16_block(samples, pcm);
    Script joined{marks, {}};
    ::testing::internal::CaptureStderr();
    const FrameRuns expected = join_speech_frames(pcm, 0, joined.decision());
    const std::string expected_refusals = ::testing::internal::GetCapturedStderr();
    Script streamed{marks, {}};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Standard output is captured so the progress lines stay out of the way; only standard error
    // is compared.
    const auto segments = detect_speech_segments(samples, 0, 48000, streamed.decision());
    const std::string refusals = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(segments.ok()) << segments.error();
    EXPECT_EQ(refusals, expected_refusals);
    // One refusal line per 'e' mark.
    EXPECT_EQ(std::count(refusals.begin(), refusals.end(), '\n'), std::count(marks.begin(), marks.end(), 'e'));
    ASSERT_EQ(segments->size(), expected.segments.size());
    for (std::size_t i = 0; i < segments->size(); ++i) {
      EXPECT_EQ((*segments)[i].start, expected.segments[i].start);
      EXPECT_EQ((*segments)[i].end, expected.segments[i].end);
      EXPECT_EQ((*segments)[i].samples, expected.segments[i].samples);
    }
  }
}

// Worked: 0.5 × 32767 = 16383.5 is cut to 16383 and -0.5 to -16383; inputs past ±1 and infinity
// are held at ±32767, never -32768, and NaN gives 0.
TEST(Pcm16, LimitsScalesAndCutsTowardsZero) {
  EXPECT_EQ(to_pcm16(1.5f), 32767);
  EXPECT_EQ(to_pcm16(-1.5f), -32767);
  EXPECT_EQ(to_pcm16(0.5f), 16383);
  EXPECT_EQ(to_pcm16(-0.5f), -16383);
  EXPECT_EQ(to_pcm16(0.0f), 0);
  EXPECT_EQ(to_pcm16(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(to_pcm16(std::numeric_limits<float>::infinity()), 32767);
}

TEST(Pcm16, BlockConvertsEachSampleAsOneByOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> samples{nan,   -nan, inf,   -inf,  1.0f,   -1.0f, 1.0000001f, -1.0000001f, 0.0f,
                             -0.0f, 0.5f, -0.5f, 1e-6f, -1e-6f, 3e38f, -3e38f,     0.99999994f, -0.99999994f};
  // One value at every seventh 16-bit step over the full range, nudged by 1e-6, places samples
  // just off the points where the truncated result changes.
  for (int v = -32768; v <= 32767; v += 7) samples.push_back(static_cast<float>(v) / 32767.0f + 1e-6f);
  // A sine scaled by 1.3 passes full scale, so limiting is also met inside whole groups.
  for (int i = 0; i < 1000; ++i) samples.push_back(std::sin(static_cast<float>(i)) * 1.3f);
  // Every length up to two groups and more, so both the groups and the rest are met.
  for (std::size_t length :
       {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{33}, samples.size()}) {
    const std::span<const float> part = std::span(samples).first(length);
    std::vector<std::int16_t> out(length), with_peak(length);
    to_pcm16_block(part, out);
    for (std::size_t i = 0; i < length; ++i) ASSERT_EQ(out[i], to_pcm16(part[i])) << i << " of " << length;
    const float peak = to_pcm16_block_with_peak(part, with_peak);
    EXPECT_EQ(with_peak, out) << length;
    // Peaks are compared as bits, so a NaN or negative-zero peak must match peak_of exactly rather
    // than merely compare equal.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(peak), std::bit_cast<std::uint32_t>(velmora_lib::audio::peak_of(part)))
        << length;
  }
}

// A segment sample converts back to its own 16-bit value, so writing a sample and
// writing its segment form give the same file.
TEST(Pcm16, SegmentSampleGivesBackItsValue) {
  for (int v = -32768; v <= 32767; ++v) {
    const auto value = static_cast<std::int16_t>(v);
    // -32768 is beyond the limit of -1.0, as every conditioned sample is.
    ASSERT_EQ(to_pcm16(from_pcm16(value)), v == -32768 ? -32767 : v) << v;
  }
}

TEST(DetectSpeechSegments, WrongRateFailsAfterTheFirstLine) {
  ::testing::internal::CaptureStdout();
  // Speaker 0 is named User, and the rate check comes after the first progress line, so that line
  // is printed even on failure.
  const auto result = detect_speech_segments(std::vector<float>(4800, 0.1f), 0, 47999);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  Running VAD for User speaker...\n");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "VAD requires 48kHz audio, got 47999Hz");
}

TEST(DetectSpeechSegments, EmptySignalWritesNaNAverageAndNoSegments) {
  ::testing::internal::CaptureStdout();
  // With no samples the average divides by a zero count and prints NaN, the speech share reads
  // 0.0% of 0/0 chunks, and the result is an empty success.
  const auto result = detect_speech_segments({}, 0, 48000);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "  Running VAD for User speaker...\n"
            "  Audio levels - max: 0.0000, avg: NaN\n"
            "  VAD detected 0.0% speech (0/0 chunks)\n"
            "  Found 0 speech segments for User\n");
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->empty());
}

// The levels line as a plain loop in order gives it: the sum of 32-bit magnitudes from
// -0, so the order and the sign of an all-zero sum show in the text.
std::string plain_levels_line(const std::vector<float>& samples) {
  float largest = 0.0f;
  float sum = -0.0f;
  for (float s : samples) {
    if (std::fabs(s) > largest) largest = std::fabs(s);
    sum += std::fabs(s);
  }
  const float average = sum / static_cast<float>(samples.size());
  return "  Audio levels - max: " + common::format_fixed(largest, 4) + ", avg: " + common::format_fixed(average, 4) +
         "\n";
}

TEST(DetectSpeechSegments, LevelsLineSumsEveryMagnitudeInOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> samples;
  };
  std::vector<Case> cases{{"zeros", std::vector<float>(48, 0.0f)}, {"negative zeros", std::vector<float>(48, -0.0f)}};
  // Silence after speech, and silence whose group holds a NaN.
  std::vector<float> tail(64, 0.0f);
  tail[3] = 0.25f;
  cases.push_back({"speech then silence", tail});
  std::vector<float> nan_in_silence(64, 0.0f);
  nan_in_silence[40] = nan;
  cases.push_back({"NaN in silence", nan_in_silence});
  // Small magnitudes lost against a large one only when added in order, with silences
  // between them on and off the groups of 16, across the pieces of 4,096.
  std::vector<float> ordered(10000, 0.0f);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    // Runs of 37 samples: every third run is silent, the others alternate 1e-8 and -3e-8; 37 is no
    // multiple of 16, so silent runs begin both on and off group boundaries.
    if ((i / 37) % 3 != 0) ordered[i] = (i % 2 == 0 ? 1e-8f : -3e-8f);
  }
  // Once 1.0 is in a 32-bit sum, adding 1e-8 or 3e-8 leaves it unchanged, so summing in any other
  // order would change the average.
  ordered[100] = 1.0f;
  cases.push_back({"order", ordered});
  std::vector<float> quiet_first = ordered;
  quiet_first[100] = 0.0f;
  // Here the small magnitudes accumulate before 0.5 arrives at index 9000.
  quiet_first[9000] = 0.5f;
  cases.push_back({"quiet first", quiet_first});
  // The loudest sample, a NaN and an infinity past the last whole group of a piece.
  std::vector<float> loud_tail = ordered;
  // 10,000 is 625 groups of 16, so these five samples form a partial group at the end.
  loud_tail.insert(loud_tail.end(), {0.75f, nan, 2.0f, -std::numeric_limits<float>::infinity(), -0.0f});
  cases.push_back({"loud tail", loud_tail});
  std::vector<float> infinite = ordered;
  // Index 4100 lies in the first group of the second 4,096-sample piece.
  infinite[4100] = std::numeric_limits<float>::infinity();
  cases.push_back({"infinity in a group", infinite});
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(detect_speech_segments(c.samples, 0, 48000).ok()) << c.name;
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The levels line must directly follow the line ending in '...', the Running VAD line.
    EXPECT_NE(out.find("...\n" + plain_levels_line(c.samples)), std::string::npos) << c.name << "\n" << out;
  }
}

// One second of silence, one second of a loud voiced sound (past full scale), one
// second of silence.
std::vector<float> silence_voice_silence() {
  std::vector<float> samples(3 * 48000, 0.0f);
  for (std::size_t i = 48000; i < 2 * 48000; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    double v = 0;
    // A 140 Hz tone with ten harmonics at amplitude 1/h, scaled by 0.9; the sum passes 1.0, so the
    // segment must hold clamped ±1.0 samples.
    for (int h = 1; h <= 10; ++h) v += std::sin(2 * M_PI * 140.0 * h * t) / h;
    samples[i] = static_cast<float>(0.9 * v);
  }
  // A NaN 0.1 s into the voice, which must come back as 0 in the segment.
  samples[48000 + 4800] = std::numeric_limits<float>::quiet_NaN();
  return samples;
}

TEST(DetectSpeechSegments, FindsTheVoicedStretchOnFrameBoundaries) {
  const std::vector<float> samples = silence_voice_silence();
  ::testing::internal::CaptureStdout();
  const auto result = detect_speech_segments(samples, 1, 48000);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.ok());
  EXPECT_NE(out.find("  Running VAD for Remote speaker...\n  Audio levels - max: "), std::string::npos) << out;
  ASSERT_EQ(result->size(), 1u) << out;
  const SpeechSegment& s = result->front();
  EXPECT_EQ(s.speaker, 1);
  // A frame lasts 0.03 s, so the start may be off by about one frame.
  EXPECT_NEAR(s.start, 1.0f, 0.031f);
  EXPECT_GT(s.end, 2.0f);
  EXPECT_LT(s.end, 2.5f);
  // The start must be a whole number of frames: start × 48000 / 1440 has to be an integer.
  const float frames = s.start * 48000.0f / 1440.0f;
  EXPECT_EQ(frames, std::round(frames));
  EXPECT_EQ(s.samples.size(), static_cast<std::size_t>(std::lround((s.end - s.start) * 48000.0f)));
  // Quantised to 16 bits; past full scale comes back as exactly +-1.0; NaN as 0.
  const auto first = static_cast<std::size_t>(std::lround(s.start * 48000.0f));
  for (std::size_t i = 0; i < s.samples.size(); ++i) {
    ASSERT_EQ(s.samples[i], static_cast<float>(to_pcm16(samples[first + i])) / 32767.0f) << i;
  }
  EXPECT_NE(std::count(s.samples.begin(), s.samples.end(), 1.0f), 0);
  EXPECT_NE(std::count(s.samples.begin(), s.samples.end(), -1.0f), 0);
  EXPECT_NE(out.find("  Found 1 speech segments for Remote\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace velmora_lib::audio
