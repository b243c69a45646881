// The front end from two spoken recordings to the merged recording, read back by sox.

#include "src/audio/load_audio.hpp"
#include "src/audio/speech_detection.hpp"
#include "src/segments/merged_recording.hpp"
#include "src/segments/turn_merging.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora_lib::segments {
namespace {

namespace fs = std::filesystem;

// The folder holding user.wav, remote.wav and no-denoiser.onnx, which every load in this test
// reads.
const fs::path kMeetingSpeech = fs::path(VELMORA_FIXTURE_DIR) / "meeting_speech";

// Standard output and error of a shell command.
std::string run(const std::string& command) {
  std::string out;
  // Appending 2>&1 merges stderr into the captured text. This matters because sox writes its stat
  // report to stderr.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  // If the pipe cannot be opened, the result is empty, so the later comparisons fail instead of
  // the test stopping here.
  if (pipe == nullptr) return out;
  // fgets stops at 511 characters plus the terminator, so a longer line arrives in several chunks
  // and is joined back together by the loop.
  std::array<char, 512> chunk;
  while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) out += chunk.data();
  ::pclose(pipe);
  return out;
}

// The number after `label` in sox's stat report.
double stat_value(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label);
  // A missing label gives NaN, which compares unequal to every number, so the caller's EXPECT
  // fails.
  if (at == std::string::npos) return NAN;
  // Parses the text after the first colon following the label. stod skips the leading spaces and
  // stops at the end of the number.
  return std::stod(report.substr(report.find(':', at) + 1));
}

struct Stretch {
  float start, end;  // seconds
};

// Spans of at least `min_seconds` of exact zeros.
std::vector<Stretch> digital_silences(const std::vector<float>& samples, float min_seconds) {
  std::vector<Stretch> out;
  std::size_t i = 0;
  while (i < samples.size()) {
    if (samples[i] != 0.0f) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < samples.size() && samples[j] == 0.0f) ++j;
    if (static_cast<float>(j - i) >= min_seconds * 48000.0f) out.push_back({i / 48000.0f, j / 48000.0f});
    // Jumps past the whole zero run, so each run is measured once and the loop stays linear.
    i = j;
  }
  return out;
}

class FrontEnd : public ::testing::Test {
 protected:
  // If loading fails, the failure is recorded and an empty vector is returned. The test then stops
  // at its emptiness assertions.
  static std::vector<float> load(const char* name) {
    const auto loaded =
        audio::load_audio_file((kMeetingSpeech / name).string(), (kMeetingSpeech / "no-denoiser.onnx").string());
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
    return loaded.ok() ? loaded.value() : std::vector<float>{};
  }
  static std::vector<audio::SpeechSegment> detect(const std::vector<float>& samples, std::uint8_t speaker) {
    const auto segments = audio::detect_speech_segments(samples, speaker, 48000);
    EXPECT_TRUE(segments.ok());
    return segments.ok() ? segments.value() : std::vector<audio::SpeechSegment>{};
  }
};

// Every segment starts on speech, and no segment covers the middle of a silence
// between phrases.
void expect_segments_follow_the_phrases(const std::vector<float>& samples,
                                        const std::vector<audio::SpeechSegment>& segments, const char* side) {
  // Two segments and a silence of at least 1 s between them are needed for the checks below to
  // mean anything.
  ASSERT_GE(segments.size(), 2u) << side;
  const std::vector<Stretch> silences = digital_silences(samples, 1.0f);
  ASSERT_GE(silences.size(), 1u) << side;  // at least the gap between the phrases
  for (const audio::SpeechSegment& s : segments) {
    // Converts the segment start to a sample index and looks at the next two VAD frames, clamped
    // to the end of the recording, for any non-zero sample.
    const auto from = static_cast<std::size_t>(s.start * 48000.0f);
    const auto to = std::min(samples.size(), from + 2 * audio::kVadFrame);
    bool voiced = false;
    for (std::size_t i = from; i < to; ++i) voiced = voiced || samples[i] != 0.0f;
    EXPECT_TRUE(voiced) << side << " segment at " << s.start << " starts in silence";
    for (const Stretch& gap : silences) {
      const float middle = (gap.start + gap.end) / 2;
      // The midpoint of each gap of 1 s or more must not lie strictly inside the segment.
      EXPECT_FALSE(s.start < middle && middle < s.end) << side << " segment " << s.start << "-" << s.end;
    }
    // The segment may hold at most its duration in samples, rounded, plus one.
    EXPECT_LE(s.samples.size(), static_cast<std::size_t>(std::lround((s.end - s.start) * 48000.0f)) + 1);
  }
}

TEST_F(FrontEnd, SpokenMeetingToMergedRecordingReadBackBySox) {
  ::testing::internal::CaptureStdout();
  const std::vector<float> user = load("user.wav");
  const std::vector<float> remote = load("remote.wav");
  std::vector<audio::SpeechSegment> user_segments = detect(user, 0);
  std::vector<audio::SpeechSegment> remote_segments = detect(remote, 1);
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(user.empty());
  ASSERT_FALSE(remote.empty());
  expect_segments_follow_the_phrases(user, user_segments, "user");
  expect_segments_follow_the_phrases(remote, remote_segments, "remote");
  EXPECT_NE(log.find("  Found " + std::to_string(user_segments.size()) + " speech segments for User\n"),
            std::string::npos)
      << log;

  // The user opens, the remote side answers after 3 s, and the two alternate.
  const float first_start = user_segments.front().start;
  const std::vector<audio::SpeechSegment> turns =
      merge_segments(std::move(user_segments), std::move(remote_segments), 0.0f, 0.0f);
  ASSERT_GE(turns.size(), 4u);
  // The merged file should be the leading silence, floor(first_start × 48000) zeros, followed by
  // every turn back to back. For example, a first start of 0.5 s adds 24000 samples to the sum of
  // the turns' sample counts.
  std::size_t total = static_cast<std::size_t>(first_start * 48000.0f);
  for (std::size_t i = 0; i < turns.size(); ++i) {
    total += turns[i].samples.size();
    if (i == 0) continue;
    EXPECT_EQ(turns[i].start, turns[i - 1].end);
    // Turns of the same speaker only split after a pause over 15 s, so with shorter pauses the
    // speakers must alternate.
    EXPECT_NE(turns[i].speaker, turns[i - 1].speaker) << "pauses within a side are under 15 s";
  }
  EXPECT_EQ(turns.front().speaker, 0);
  EXPECT_EQ(turns.front().start, first_start);

  const test_support::TempFolder out("front_end");
  const fs::path merged = out / "merged.wav";
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(save_merged_audio(turns, merged.string()).ok());
  ::testing::internal::GetCapturedStdout();

  // Single quotes keep the path as one shell word.
  const std::string quoted = "'" + merged.string() + "'";
  // soxi -r, -c, -b, -e and -s report the rate, channels, bits, encoding and sample count.
  EXPECT_EQ(run("soxi -r " + quoted), "48000\n");
  EXPECT_EQ(run("soxi -c " + quoted), "1\n");
  EXPECT_EQ(run("soxi -b " + quoted), "16\n");
  EXPECT_EQ(run("soxi -e " + quoted), "Signed Integer PCM\n");
  EXPECT_EQ(run("soxi -s " + quoted), std::to_string(total) + "\n");
  // "-n stat" decodes the whole file without writing any output.
  const std::string stat = run("sox " + quoted + " -n stat");
  EXPECT_EQ(stat_value(stat, "Samples read"), static_cast<double>(total)) << stat;
  // Peak-normalised to 0.707 by the loading, so the loudest sample is near it.
  EXPECT_NEAR(stat_value(stat, "Maximum amplitude"), 0.707, 0.01) << stat;
}

}  // namespace
}  // namespace velmora_lib::segments
