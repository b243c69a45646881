// Turns kept by place (segments found without copying, samples made on demand) against
// the turns that own their samples, on recordings held whole and on ones read again
// from their files.

#include "common/wav_reader.hpp"
#include "common/wav_writer.hpp"
#include "speech/dsp/resampler.hpp"
#include "src/audio/audio_conditioning.hpp"
#include "src/audio/load_audio.hpp"
#include "src/audio/speech_detection.hpp"
#include "src/segments/merged_recording.hpp"
#include "src/segments/turn_merging.hpp"
#include "src/segments/turn_samples.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora_lib::segments {
namespace {

namespace fs = std::filesystem;

// The same fixture folder as the spoken front end: user.wav, remote.wav and the no-denoiser model
// path.
const fs::path kFixtures = fs::path(VELMORA_FIXTURE_DIR) / "meeting_speech";

// Reads the file's bytes whole, so two saved recordings can be compared byte for byte.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The raw float samples as stored, with no resampling, normalising or denoising. The result is
// empty if opening or reading fails.
std::vector<float> fixture_samples(const char* name) {
  auto reader = common::wav::WavReader::open((kFixtures / name).string());
  EXPECT_TRUE(reader.ok());
  auto samples = reader->read_f32();
  EXPECT_TRUE(samples.ok());
  return samples.ok() ? *samples : std::vector<float>{};
}

// The ASSERTs here only return from this helper. The calling test goes on after a failure, and
// that failure is still recorded.
void write_wav(const fs::path& path, const std::vector<float>& samples, std::uint32_t rate, std::uint16_t channels) {
  auto writer = common::wav::FloatWavWriter::create(path.string(), rate, channels);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->write_samples(samples).ok());
  ASSERT_TRUE(writer->finalize().ok());
}

// Compares bit patterns, not values, so -0 against 0 and differing NaNs count as different.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

audio::ConditionedRecording open_recording(const fs::path& path) {
  auto recording = audio::ConditionedRecording::open(path.string(), (kFixtures / "no-denoiser.onnx").string());
  EXPECT_TRUE(recording.ok()) << (recording.ok() ? "" : recording.error());
  return std::move(recording).value();
}

struct Case {
  const char* name;
  float user_offset, remote_offset;
};

class TurnsByPlace : public ::testing::TestWithParam<Case> {
 protected:
  // user: the spoken fixture as it is (48 kHz mono, read again from its file);
  // remote: the other fixture as a stereo file (each frame mixed as it is read again)
  // or a 44.1 kHz one (resampled, held whole).
  void SetUp() override {
    // The stereo file puts the fixture on the left and a quarter of it on the right, so each frame
    // has to be mixed when it is read. The slow file holds the same samples labelled 44.1 kHz, so
    // opening it has to resample.
    const std::vector<float> remote = fixture_samples("remote.wav");
    std::vector<float> stereo;
    for (float s : remote) stereo.insert(stereo.end(), {s, 0.25f * s});
    write_wav(folder_.path() / "stereo.wav", stereo, 48000, 2);
    write_wav(folder_.path() / "slow.wav", remote, 44100, 1);
  }

  test_support::TempFolder folder_{"turns_by_place"};
};

TEST_P(TurnsByPlace, GiveThePlainTurnsLinesAndMergedRecording) {
  const Case c = GetParam();
  // Each offset case runs against both remote files, each opened fresh.
  for (const char* remote_file : {"stereo.wav", "slow.wav"}) {
    SCOPED_TRACE(remote_file);
    audio::ConditionedRecording user = open_recording(kFixtures / "user.wav");
    audio::ConditionedRecording remote = open_recording(folder_.path() / remote_file);

    // The log of the plain detection, which the detection by runs must reproduce exactly.
    test_support::LogCapture plain_log;
    auto user_segments = audio::detect_speech_segments(user, 0, 48000);
    auto remote_segments = audio::detect_speech_segments(remote, 1, 48000);
    const std::string plain_lines = plain_log.out() + plain_log.err();
    ASSERT_TRUE(user_segments.ok() && remote_segments.ok());
    ASSERT_FALSE(user_segments->empty() || remote_segments->empty());

    test_support::LogCapture place_log;
    auto user_runs = audio::detect_speech_runs(user, 0, 48000);
    auto remote_runs = audio::detect_speech_runs(remote, 1, 48000);
    // Finding runs by place must print the same lines as finding segments with their samples.
    EXPECT_EQ(place_log.out() + place_log.err(), plain_lines);
    ASSERT_TRUE(user_runs.ok() && remote_runs.ok());

    // Both merges get the same inputs and offsets. The placed turns must match the plain ones in
    // timing, speaker and size, and must also match bit for bit once their samples are made.
    const auto turns = merge_segments(*user_segments, *remote_segments, c.user_offset, c.remote_offset);
    const auto placed = merge_runs(*user_runs, *remote_runs, c.user_offset, c.remote_offset);
    // Given a side and a first sample index, fills out from that side's recording. Every sample of
    // a placed turn comes through this reader.
    const SideReader read = [&](std::uint8_t side, std::size_t first, std::span<float> out) {
      return audio::read_run_samples(side == kUserSide ? user : remote, first, out);
    };
    ASSERT_EQ(placed.size(), turns.size());
    ASSERT_GE(turns.size(), 4u);
    std::vector<float> samples;
    for (std::size_t i = 0; i < turns.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(placed[i].start, turns[i].start);
      EXPECT_EQ(placed[i].end, turns[i].end);
      EXPECT_EQ(placed[i].speaker, turns[i].speaker);
      EXPECT_EQ(placed[i].size, turns[i].samples.size());
      // The same buffer is reused for every turn, so turn_samples must size it to the turn.
      ASSERT_TRUE(turn_samples(placed[i], read, samples).ok());
      EXPECT_TRUE(same_bits(samples, turns[i].samples));
    }

    test_support::LogCapture save_log;
    ASSERT_TRUE(save_merged_audio(turns, (folder_.path() / "plain.wav").string()).ok());
    const std::string plain_saved = save_log.out();
    ASSERT_TRUE(save_merged_audio(placed, read, (folder_.path() / "placed.wav").string()).ok());
    // One capture spans both saves, and each save prints the same one line.
    EXPECT_EQ(save_log.out(), plain_saved + plain_saved);  // one line each
    EXPECT_EQ(read_file(folder_.path() / "placed.wav"), read_file(folder_.path() / "plain.wav"));
    // Reads straight from the conditioned recording instead of through read_run_samples, and it
    // must give the same file.
    const SideReader read_conditioned = [&](std::uint8_t side, std::size_t first, std::span<float> out) {
      return (side == kUserSide ? user : remote).read(first, out);
    };
    ASSERT_TRUE(save_merged_audio(placed, read_conditioned, (folder_.path() / "conditioned.wav").string()).ok());
    EXPECT_EQ(read_file(folder_.path() / "conditioned.wav"), read_file(folder_.path() / "plain.wav"));
  }
}

// Offsets in seconds for the user and remote sides. In "remote_first" only the user's side is
// moved, by 4 s.
INSTANTIATE_TEST_SUITE_P(Offsets, TurnsByPlace,
                         ::testing::Values(Case{"none", 0.0f, 0.0f}, Case{"both", 0.75f, 2.5f},
                                           Case{"remote_first", 4.0f, 0.0f}),
                         [](const auto& test) { return std::string(test.param.name); });

// A side at 44.1 kHz read again from its file, resampled on every pass: the lines and
// the merged recording of that side resampled in one call and held whole.
TEST(TurnsByPlaceResampled, GiveTheMergedRecordingOfTheSideHeldWhole) {
  const test_support::TempFolder folder("turns_by_place_resampled");
  const fs::path slow = folder.path() / "slow.wav";
  write_wav(slow, fixture_samples("remote.wav"), 44100, 1);

  auto user_whole = audio::load_audio_file((kFixtures / "user.wav").string(), (kFixtures / "no-denoiser.onnx").string());
  ASSERT_TRUE(user_whole.ok());
  // The side held whole is resampled in a single process call with the chunk size the loading
  // uses, then peak-normalised.
  auto resampler = orvale::resampler::Resampler::new_with_rates(44100, 48000, audio::kResamplingChunk);
  ASSERT_TRUE(resampler.ok());
  std::vector<float> remote_whole = resampler->process(fixture_samples("remote.wav"));
  std::string normalising;
  {
    test_support::LogCapture log;
    // The normalising log is kept so the opening of the 44.1 kHz file can be checked to print the
    // same line.
    audio::normalize_peak(remote_whole);
    normalising = log.out();
  }
  std::string whole_lines;
  {
    test_support::LogCapture log;
    auto user_segments = audio::detect_speech_segments(*user_whole, 0, 48000);
    auto remote_segments = audio::detect_speech_segments(remote_whole, 1, 48000);
    ASSERT_TRUE(user_segments.ok() && remote_segments.ok());
    ASSERT_FALSE(remote_segments->empty());
    const auto turns = merge_segments(*user_segments, *remote_segments, 0.0f, 0.0f);
    ASSERT_TRUE(save_merged_audio(turns, (folder.path() / "whole.wav").string()).ok());
    // The lines of detection and saving for the whole-held side, which the run by place must
    // repeat exactly.
    whole_lines = log.out() + log.err();
  }

  audio::ConditionedRecording user = open_recording(kFixtures / "user.wav");
  std::optional<audio::ConditionedRecording> remote;
  {
    test_support::LogCapture log;
    remote.emplace(open_recording(slow));
    // Opening prints the format, the resampling, the same normalising line and the skipped
    // denoiser, in that order.
    EXPECT_EQ(log.out() + log.err(), "  Sample rate: 44100Hz, Channels: 1, Bits: 32\n"
                                     "  Resampling from 44100Hz to 48kHz...\n" +
                                         normalising + "  Denoiser model not found, skipping denoising\n");
  }
  test_support::LogCapture log;
  auto user_runs = audio::detect_speech_runs(user, 0, 48000);
  auto remote_runs = audio::detect_speech_runs(*remote, 1, 48000);
  ASSERT_TRUE(user_runs.ok() && remote_runs.ok());
  const auto placed = merge_runs(*user_runs, *remote_runs, 0.0f, 0.0f);
  const SideReader read_conditioned = [&](std::uint8_t side, std::size_t first, std::span<float> out) {
    return (side == kUserSide ? user : *remote).read(first, out);
  };
  ASSERT_TRUE(save_merged_audio(placed, read_conditioned, (folder.path() / "placed.wav").string()).ok());
  // The log covers both detections by runs and the save, and must equal the detect and save lines
  // of the whole path.
  EXPECT_EQ(log.out() + log.err(), whole_lines);
  EXPECT_EQ(read_file(folder.path() / "placed.wav"), read_file(folder.path() / "whole.wav"));
}

// A piece past the recording's end is refused, and the merged recording stops there.
TEST(TurnsByPlaceReading, PiecePastTheEndFails) {
  audio::ConditionedRecording user = open_recording(kFixtures / "user.wav");
  std::vector<float> out(10);
  test_support::LogCapture log;
  // size() − 10 reads the last ten samples exactly. One further, size() − 9, would need one sample
  // past the end.
  EXPECT_TRUE(audio::read_run_samples(user, user.size() - 10, out).ok());
  const auto past = audio::read_run_samples(user, user.size() - 9, out);
  ASSERT_FALSE(past.ok());
  EXPECT_TRUE(past.error().starts_with("Failed to read samples: ")) << past.error();

  const test_support::TempFolder out_folder("turns_by_place_end");
  // One user turn of a single 10-sample piece starting at size() − 9, so its read runs one sample
  // past the end.
  const std::vector<PieceTurn> turns{{{TurnPiece{kUserSide, user.size() - 9, 10}}, 0.0f, 1.0f, 0, 10}};
  const SideReader read = [&](std::uint8_t, std::size_t first, std::span<float> samples) {
    return audio::read_run_samples(user, first, samples);
  };
  const auto saved = save_merged_audio(turns, read, (out_folder.path() / "merged.wav").string());
  ASSERT_FALSE(saved.ok());
  // The save returns the reader's error unchanged.
  EXPECT_EQ(saved.error(), past.error());
}

}  // namespace
}  // namespace velmora_lib::segments
