/*
 * Checks that save_merged_audio writes turns as a 48 kHz mono 16-bit PCM WAV with a 44-byte
 * header: the exact header bytes, the conversion of float samples to int16, the silence written
 * before the first turn, replacement of an existing file, an empty turn list, and the error when
 * the file cannot be created. Each test writes into its own temporary folder and reads the file
 * back as raw bytes. Stdout is captured around each save because the save prints one "Total
 * duration" line, which several tests compare.
 */
#include "src/segments/merged_recording.hpp"
#include "src/segments/turn_merging.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace velmora_lib::segments {
namespace {

namespace fs = std::filesystem;

class MergedRecording : public ::testing::Test {
 protected:
  // Reads the whole file as raw bytes, with no WAV parsing, so the header itself can be compared
  // byte for byte.
  std::vector<unsigned char> read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Each test gets a fresh temporary folder, so files written by one test never reach another.
  test_support::TempFolder dir_{"merged"};
};

// Reads the data part as int16 values in host byte order, two bytes per sample, starting after the
// 44-byte header; any odd trailing byte is dropped by the division.
std::vector<std::int16_t> data_of(const std::vector<unsigned char>& bytes) {
  std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

TEST_F(MergedRecording, ByteExactHeaderAndClippedSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One speaker-0 turn of six samples from 0 to 6/48000 s, chosen to hit the clipping cases: ±1.5
  // go beyond full scale, and NaN is also included.
  const std::vector<audio::SpeechSegment> turns = {{{1.5f, -1.5f, 0.5f, -0.5f, nan, 1.0f}, 0.0f, 6.0f / 48000, 0}};
  const fs::path path = dir_ / "merged.wav";
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(save_merged_audio(turns, path.string()).ok());
  // Six samples last 0.000125 s, which prints as 0.0s with one decimal.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  Total duration: 0.0s (6 samples @ 48kHz mono)\n");
  const std::vector<unsigned char> bytes = read(path);
  // The RIFF size 48 is 36 plus the 12 data bytes (6 samples × 2), and the last four bytes give
  // the data size of 12.
  const std::vector<unsigned char> header = {
      'R', 'I', 'F',  'F',  48, 0, 0,    0,    'W',  'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0,  0, 1, 0,
      1,   0,   0x80, 0xBB, 0,  0, 0x00, 0x77, 0x01, 0,   2,   0,   16,  0,   'd', 'a', 't', 'a', 12, 0, 0, 0};
  ASSERT_EQ(bytes.size(), 56u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 44), header);
  // The expected values show scaling by 32767 with truncation toward zero and clamping. For
  // example, 0.5 × 32767 = 16383.5 gives 16383, ±1.5 clamps to ±32767, and NaN becomes 0.
  EXPECT_EQ(data_of(bytes), (std::vector<std::int16_t>{32767, -32767, 16383, -16383, 0, 32767}));
}

TEST_F(MergedRecording, SilenceBeforeTheFirstTurnOnly) {
  // User [0.5, 1.0], [1.5, 2.0], [20.0, 21.0]: 0.5 s of leading silence, no silence
  // between the turns beyond the kept pause.
  std::vector<audio::SpeechSegment> user = {{std::vector<float>(24000, 0.25f), 0.5f, 1.0f, 0},
                                            {std::vector<float>(24000, 0.25f), 1.5f, 2.0f, 0},
                                            {std::vector<float>(48000, -0.25f), 20.0f, 21.0f, 0}};
  // The pause from 2.0 s to 20.0 s is over 15 s, so merging gives turn [0.5, 2.0] (24000 × 3
  // samples, keeping the 0.5 s pause as zeros) and turn [2.0, 3.0]. The file is 24000 leading
  // zeros plus 72000 plus 48000 samples, which is 144000 samples or 3.0 s.
  const std::vector<audio::SpeechSegment> turns = merge_segments(std::move(user), {}, 0.0f, 0.0f);
  const fs::path path = dir_ / "lead.wav";
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(save_merged_audio(turns, path.string()).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  Total duration: 3.0s (144000 samples @ 48kHz mono)\n");
  const std::vector<std::int16_t> samples = data_of(read(path));
  ASSERT_EQ(samples.size(), 24000u + 24000 + 24000 + 24000 + 48000);
  EXPECT_EQ(std::count(samples.begin(), samples.begin() + 24000, 0), 24000);
  // 0.25 × 32767 = 8191.75 truncates to 8191. Index 48000 falls in the kept 0.5 s pause, and index
  // 96000 is the first sample of the second turn.
  EXPECT_EQ(samples[24000], 8191);
  EXPECT_EQ(samples[48000], 0);
  EXPECT_EQ(samples[72000], 8191);
  EXPECT_EQ(samples[96000], -8191);
  EXPECT_EQ(samples.back(), -8191);
}

TEST_F(MergedRecording, FirstTurnAtZeroHasNoLeadingSilenceAndReplacesAFile) {
  const fs::path path = dir_ / "zero.wav";
  // A 1000-byte file already sits at the path. The 74-byte result shows it is replaced rather than
  // written over in place.
  std::ofstream(path) << std::string(1000, 'x');
  const std::vector<audio::SpeechSegment> turns = {{std::vector<float>(10, 0.1f), 0.0f, 10.0f / 48000, 0},
                                                   {std::vector<float>(5, -0.1f), 10.0f / 48000, 15.0f / 48000, 1}};
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(save_merged_audio(turns, path.string()).ok());
  ::testing::internal::GetCapturedStdout();
  const std::vector<unsigned char> bytes = read(path);
  // 15 samples of 2 bytes after the header. The first turn starts at 0, so no leading silence is
  // added.
  ASSERT_EQ(bytes.size(), 44u + 30);
  // 0.1 × 32767 = 3276.7 truncates to 3276. Index 10 is the first sample of the speaker-1 turn,
  // right after the ten samples of the first turn.
  EXPECT_EQ(data_of(bytes)[0], 3276);
  EXPECT_EQ(data_of(bytes)[10], -3276);
}

TEST_F(MergedRecording, EmptyListGivesAHeaderOnly) {
  const fs::path path = dir_ / "empty.wav";
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(save_merged_audio({}, path.string()).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  Total duration: 0.0s (0 samples @ 48kHz mono)\n");
  const std::vector<unsigned char> bytes = read(path);
  ASSERT_EQ(bytes.size(), 44u);
  // With no samples, the RIFF size is 36 and the data size, whose first byte is at offset 40, is
  // 0.
  EXPECT_EQ(bytes[4], 36);
  EXPECT_EQ(bytes[40], 0);
}

TEST_F(MergedRecording, UncreatableFileNamesTheStep) {
  // The folder "missing" is never created, so opening the file fails.
  const fs::path path = dir_ / "missing" / "merged.wav";
  const common::Status status = save_merged_audio({}, path.string());
  ASSERT_FALSE(status.ok());
  // rfind with position 0 only matches at the start, so this is a prefix check. The next line
  // requires some detail after the prefix.
  EXPECT_EQ(status.error().rfind("Failed to create WAV writer: ", 0), 0u) << status.error();
  EXPECT_GT(status.error().size(), std::string("Failed to create WAV writer: ").size());
}

}  // namespace
}  // namespace velmora_lib::segments
