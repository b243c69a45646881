// A recording streamed from its file against the same steps on the whole file held in
// memory: the same lines, the same samples bit for bit, the same speech segments.

#include "common/wav_reader.hpp"
#include "speech/dsp/resampler.hpp"
#include "src/audio/audio_conditioning.hpp"
#include "src/audio/load_audio.hpp"
#include "src/audio/speech_detection.hpp"
#include "tests/common/wav_bytes.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace wav_test;
using velmora_lib::audio::ConditionedRecording;
using velmora_lib::audio::SpeechSegment;

// The model file is absent, so each opening prints that it skips denoising and carries on. The
// tests expect that line.
const std::string kNoDenoiser = VELMORA_FIXTURE_DIR "/denoiser/absent.onnx";

// Bursts of noise between stretches of digital silence, with values the conditioning
// must clean: NaN, infinities and, if asked, a pair whose sum overflows (whose peak
// then quietens everything else).
std::vector<float> awkward_signal(std::size_t samples, bool overflowing = false) {
  // Zeros wherever the noise is off.
  std::vector<float> out(samples, 0.0f);
  std::mt19937 gen(5);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  for (std::size_t i = 0; i < samples; ++i) {
    if ((i / 24000) % 2 == 0) out[i] = noise(gen);  // half a second on, half off
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  // The NaNs sit near the start, in the middle and near the end.
  for (std::size_t at : {std::size_t{9}, samples / 2, samples - 3}) out[at] = std::numeric_limits<float>::quiet_NaN();
  // Positive and negative infinity sit next to each other at a third of the length.
  out[samples / 3] = inf;
  out[samples / 3 + 1] = -inf;
  if (overflowing) {
    out[samples / 4] = big;
    out[samples / 4 + 1] = big;
  }
  return out;
}

Bytes float_bytes(const std::vector<float>& samples) {
  // Four bytes per sample are copied in host byte order, matching the 32-bit float formats.
  Bytes b(samples.size() * 4);
  std::memcpy(b.data(), samples.data(), b.size());
  return b;
}

Bytes pcm16_bytes(const std::vector<float>& samples) {
  Bytes b;
  for (float s : samples) {
    // NaN and infinities become 0, and the rest are limited to [-1, 1] before scaling by 32767.
    // The cast truncates toward zero, so 0.5 gives 16383.
    const float limited = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
    add16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(limited * 32767.0f)));
  }
  return b;
}

// The steps of the loading on the whole file at once.
std::vector<float> conditioned_whole(const std::string& path) {
  // Reads every sample at once, then cleans, mixes and normalises in that order. The streamed
  // recording must reproduce these samples bit for bit.
  auto reader = common::wav::WavReader::open(path);
  EXPECT_TRUE(reader) << reader.error();
  auto samples = velmora_lib::audio::read_float_samples(*reader);
  EXPECT_TRUE(samples) << samples.error();
  velmora_lib::audio::zero_non_finite(*samples);
  std::vector<float> mono = velmora_lib::audio::mix_to_mono(std::move(*samples), reader->format().channels);
  velmora_lib::audio::normalize_peak(mono);
  return mono;
}

// The loading of a file at another rate on the whole file at once: its samples held,
// resampled in one call (again scaled down by 2^-64 if that overflows), normalised.
std::vector<float> resampled_whole(const std::string& path) {
  auto reader = common::wav::WavReader::open(path);
  EXPECT_TRUE(reader) << reader.error();
  auto samples = velmora_lib::audio::read_float_samples(*reader);
  EXPECT_TRUE(samples) << samples.error();
  velmora_lib::audio::zero_non_finite(*samples);
  std::vector<float> mono = velmora_lib::audio::mix_to_mono(std::move(*samples), reader->format().channels);
  // Each call builds a new resampler from the file's rate to 48000, so the retry starts from a
  // fresh state as well.
  auto resample = [&] {
    auto resampler = orvale::resampler::Resampler::new_with_rates(reader->format().sample_rate, 48000, 512);
    EXPECT_TRUE(resampler);
    return resampler->process(mono);
  };
  std::vector<float> out = resample();
  // Any NaN or infinity in the output triggers the retry on the scaled-down input. After the
  // retry, remaining non-finite values are zeroed.
  if (!std::all_of(out.begin(), out.end(), [](float s) { return std::isfinite(s); })) {
    for (float& s : mono) s = std::ldexp(s, -64);
    out = resample();
    velmora_lib::audio::zero_non_finite(out);
  }
  velmora_lib::audio::normalize_peak(out);
  return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  // memcmp compares bit patterns, so 0.0 and -0.0 differ. The empty check keeps memcmp away from
  // the data of empty vectors.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void expect_same_segments(const std::vector<SpeechSegment>& streamed, const std::vector<SpeechSegment>& whole,
                          const char* name) {
  ASSERT_EQ(streamed.size(), whole.size()) << name;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // Each segment must agree in start, end, speaker and, bit for bit, in samples.
    EXPECT_EQ(streamed[i].start, whole[i].start) << name << " segment " << i;
    EXPECT_EQ(streamed[i].end, whole[i].end) << name << " segment " << i;
    EXPECT_EQ(streamed[i].speaker, whole[i].speaker) << name << " segment " << i;
    EXPECT_TRUE(same_bits(streamed[i].samples, whole[i].samples)) << name << " segment " << i;
  }
}

class StreamedRecording : public ::testing::Test {
 protected:
  // googletest builds a fresh fixture for each test, so the files put writes belong to that test
  // alone.
  test_support::TempFolder dir_{"conditioned_recording"};

  std::string put(const Fmt& fmt, const Bytes& data) {
    // Every case writes to the same in.wav, replacing the previous case's file.
    const auto path = dir_ / "in.wav";
    // A RIFF file with only a format chunk and a data chunk.
    write_file(path, riff({fmt_chunk(fmt), data_chunk(data)}));
    return path.string();
  }

  // Runs the other-rate cases with the given scratch folder. An empty string is the case traced as
  // resampling on each pass.
  void expect_whole_file_result_at_other_rates(const std::string& scratch_folder);
};

// One input file of a table: its name, format and data chunk.
struct FileCase {
  const char* name;
  Fmt fmt;
  Bytes data;
};

TEST_F(StreamedRecording, GivesTheWholeFileResultBitForBit) {
  // Lengths that fill neither a read block (16,384 samples) nor a detector frame (1,440).
  const std::size_t odd = 5 * 48000 + 1441 + 7;
  // Multichannel data is interleaved, so stereo takes 2 * odd values and five channels take 5 *
  // 4001, which is 4001 frames.
  const FileCase cases[] = {
      {"mono float", {.tag = 3, .bits = 32}, float_bytes(awkward_signal(odd))},
      {"stereo float", {.tag = 3, .channels = 2, .bits = 32}, float_bytes(awkward_signal(2 * odd))},
      {"stereo float overflowing", {.tag = 3, .channels = 2, .bits = 32}, float_bytes(awkward_signal(2 * odd, true))},
      {"mono pcm16", {.tag = 1, .bits = 16}, pcm16_bytes(awkward_signal(odd))},
      {"five channels float", {.tag = 3, .channels = 5, .bits = 32}, float_bytes(awkward_signal(5 * 4001))},
      {"silent", {.tag = 3, .bits = 32}, float_bytes(std::vector<float>(odd, 1e-6f))},
      {"empty", {.tag = 3, .bits = 32}, {}},
  };
  for (const FileCase& c : cases) {
    const std::string path = put(c.fmt, c.data);
    ::testing::internal::CaptureStdout();
    const std::vector<float> whole = conditioned_whole(path);
    // The whole-file steps' printed lines must appear again in what opening prints.
    const std::string whole_log = ::testing::internal::GetCapturedStdout();

    ::testing::internal::CaptureStdout();
    auto recording = ConditionedRecording::open(path, kNoDenoiser);
    const std::string open_log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(recording) << c.name << ": " << recording.error();
    // The conditioning lines must come directly before the denoiser line.
    EXPECT_THAT(open_log, ::testing::HasSubstr(whole_log + "  Denoiser model not found, skipping denoising\n"))
        << c.name;
    // size() is known once the recording is open, before any pass.
    EXPECT_EQ(recording->size(), whole.size()) << c.name;

    std::vector<float> streamed;
    std::size_t blocks = 0;
    // Blocks arrive in order, and joined together they must equal the whole result.
    ASSERT_TRUE(recording->stream([&](std::span<const float> block) {
      streamed.insert(streamed.end(), block.begin(), block.end());
      ++blocks;
    }));
    EXPECT_TRUE(same_bits(streamed, whole)) << c.name;
    // A file longer than one read block of 16,384 samples must reach the callback in more than one
    // block.
    if (whole.size() > 16384) {
      EXPECT_GT(blocks, 1u) << c.name << " was not streamed";
    }

    // A second pass, now through the detector, against the detector on the whole signal.
    ::testing::internal::CaptureStdout();
    // The same detector runs on the held vector and on the streamed recording. Lines and segments
    // must match.
    auto from_whole = velmora_lib::audio::detect_speech_segments(whole, 1, 48000);
    const std::string detect_whole_log = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    auto from_stream = velmora_lib::audio::detect_speech_segments(*recording, 1, 48000);
    const std::string detect_stream_log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(from_whole && from_stream) << c.name;
    EXPECT_EQ(detect_stream_log, detect_whole_log) << c.name;
    expect_same_segments(*from_stream, *from_whole, c.name);
    // Only the mono float case is checked for speech, so the comparison is not between two empty
    // lists.
    if (std::string(c.name) == "mono float") {
      EXPECT_GE(from_whole->size(), 2u) << "the fixture has speech";
    }
  }
}

TEST_F(StreamedRecording, OtherRatesResampleBlockByBlockAsTheWholeFile) {
  // Lengths that fill neither a read block (16,384 samples) nor a resampling chunk.
  const std::size_t odd = 3 * 44100 + 16384 + 515;
  const FileCase cases[] = {
      {"44.1 kHz mono float", {.tag = 3, .rate = 44100, .bits = 32}, float_bytes(awkward_signal(odd))},
      {"44.1 kHz stereo float",
       {.tag = 3, .channels = 2, .rate = 44100, .bits = 32},
       float_bytes(awkward_signal(2 * odd))},
      {"44.1 kHz mono float overflowing",
       {.tag = 3, .rate = 44100, .bits = 32},
       float_bytes(awkward_signal(odd, true))},
      {"44.1 kHz stereo float overflowing",
       {.tag = 3, .channels = 2, .rate = 44100, .bits = 32},
       float_bytes(awkward_signal(2 * odd, true))},
      {"16 kHz mono pcm16", {.tag = 1, .rate = 16000, .bits = 16}, pcm16_bytes(awkward_signal(odd))},
      {"22.05 kHz five channels float",
       {.tag = 3, .channels = 5, .rate = 22050, .bits = 32},
       float_bytes(awkward_signal(5 * 40001))},
      {"44.1 kHz silent", {.tag = 3, .rate = 44100, .bits = 32}, float_bytes(std::vector<float>(odd, 1e-6f))},
      {"44.1 kHz shorter than a chunk", {.tag = 3, .rate = 44100, .bits = 32}, float_bytes(awkward_signal(300))},
  };
  for (const FileCase& c : cases) {
    const std::string path = put(c.fmt, c.data);
    ::testing::internal::CaptureStdout();
    // Only samples are compared here, so the printed lines are dropped.
    const std::vector<float> whole = resampled_whole(path);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    auto loaded = velmora_lib::audio::load_audio_file(path, kNoDenoiser);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
    EXPECT_TRUE(same_bits(*loaded, whole)) << c.name;
    // Every sample must be finite, including in the overflowing cases, where the 2^-64 retry must
    // leave no NaN or infinity.
    EXPECT_TRUE(std::all_of(loaded->begin(), loaded->end(), [](float s) { return std::isfinite(s); })) << c.name;
  }
}

bool holds_no_files(const std::filesystem::path& folder) {
  // is_empty on a folder is true when the folder has no entries.
  return std::filesystem::is_empty(folder);
}

// A file at another rate stays in its file as well: each pass and each read resamples it
// again, or reads the samples resampled once into a folder of scratch files, with the
// lines, samples and segments of the whole file held and resampled.
TEST_F(StreamedRecording, OtherRatesStayInTheirFileWithTheWholeFileResult) {
  test_support::TempFolder scratch("conditioned_scratch");
  // One round without a scratch folder, then one with it.
  for (const std::string& folder : {std::string{}, scratch.path().string()}) {
    SCOPED_TRACE(folder.empty() ? "resampled on each pass" : "resampled once into " + folder);
    expect_whole_file_result_at_other_rates(folder);
    // Once the helper returns and its recordings have gone out of scope, the scratch folder must
    // be empty.
    EXPECT_TRUE(holds_no_files(scratch.path()));
  }
}

void StreamedRecording::expect_whole_file_result_at_other_rates(const std::string& scratch_folder) {
  const std::size_t odd = 3 * 44100 + 16384 + 515;
  const FileCase cases[] = {
      {"44.1 kHz mono float", {.tag = 3, .rate = 44100, .bits = 32}, float_bytes(awkward_signal(odd))},
      {"44.1 kHz stereo float overflowing",
       {.tag = 3, .channels = 2, .rate = 44100, .bits = 32},
       float_bytes(awkward_signal(2 * odd, true))},
      {"16 kHz mono pcm16", {.tag = 1, .rate = 16000, .bits = 16}, pcm16_bytes(awkward_signal(odd))},
      {"44.1 kHz silent", {.tag = 3, .rate = 44100, .bits = 32}, float_bytes(std::vector<float>(odd, 1e-6f))},
      {"44.1 kHz shorter than a chunk", {.tag = 3, .rate = 44100, .bits = 32}, float_bytes(awkward_signal(300))},
  };
  for (const FileCase& c : cases) {
    const std::string path = put(c.fmt, c.data);
    ::testing::internal::CaptureStdout();
    const std::vector<float> whole = resampled_whole(path);
    const std::string whole_log = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    // The third argument is the scratch folder.
    auto recording = ConditionedRecording::open(path, kNoDenoiser, scratch_folder);
    const std::string open_log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(recording) << c.name << ": " << recording.error();
    if (!scratch_folder.empty()) {
      // The folder must list nothing even while the recording is open.
      EXPECT_TRUE(holds_no_files(scratch_folder)) << c.name << ": the scratch file has a name";
    }
    // Opening must end with the resampling line, for 44.1 kHz "  Resampling from 44100Hz to
    // 48kHz...", then the whole-file steps' lines, then the denoiser line.
    EXPECT_THAT(open_log, ::testing::EndsWith("  Resampling from " + std::to_string(c.fmt.rate) + "Hz to 48kHz...\n" +
                                              whole_log + "  Denoiser model not found, skipping denoising\n"))
        << c.name;
    // ASSERT because the reads below rely on the size.
    ASSERT_EQ(recording->size(), whole.size()) << c.name;

    // Two passes, so the second must repeat the first whether it resamples again or reads the
    // scratch file.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<float> streamed;
      ASSERT_TRUE(recording->stream(
          [&](std::span<const float> block) { streamed.insert(streamed.end(), block.begin(), block.end()); }));
      EXPECT_TRUE(same_bits(streamed, whole)) << c.name << " pass " << pass;
    }

    // Reads in order, across block edges, then one back at the start and one at the end.
    const std::size_t n = whole.size();
    // The reads go forward, including a read of a single sample, then back to n/9, then to the
    // end, and finally over all n.
    const std::pair<std::size_t, std::size_t> reads[] = {
        {0, n / 7}, {n / 7, 1}, {n / 3, n / 5}, {n / 2 + 1, n / 4}, {n / 9, n / 3}, {n - n / 8, n / 8}, {0, n}};
    for (const auto& [first, count] : reads) {
      if (count == 0 || first + count > n) continue;  // one shorter than a chunk has no samples
      std::vector<float> got(count);
      ASSERT_TRUE(recording->read(first, got)) << c.name << " at " << first;
      // Each read must equal the same slice of the whole result.
      EXPECT_TRUE(same_bits(got, std::vector<float>(whole.begin() + static_cast<std::ptrdiff_t>(first),
                                                    whole.begin() + static_cast<std::ptrdiff_t>(first + count))))
          << c.name << " at " << first << ", " << count << " samples";
    }

    ::testing::internal::CaptureStdout();
    auto from_whole = velmora_lib::audio::detect_speech_segments(whole, 1, 48000);
    const std::string detect_whole_log = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    auto from_stream = velmora_lib::audio::detect_speech_segments(*recording, 1, 48000);
    const std::string detect_stream_log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(from_whole && from_stream) << c.name;
    EXPECT_EQ(detect_stream_log, detect_whole_log) << c.name;
    expect_same_segments(*from_stream, *from_whole, c.name);
  }
}

TEST_F(StreamedRecording, FileCutShortAfterOpeningFailsThePass) {
  const FileCase cases[] = {
      {"48 kHz", {.tag = 3, .bits = 32}, float_bytes(awkward_signal(40000))},
      {"44.1 kHz", {.tag = 3, .rate = 44100, .bits = 32}, float_bytes(awkward_signal(40000))},
  };
  for (const FileCase& c : cases) {
    const std::string path = put(c.fmt, c.data);
    ::testing::internal::CaptureStdout();
    auto recording = ConditionedRecording::open(path, kNoDenoiser);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(recording) << c.name << ": " << recording.error();
    // Keeps the 44-byte header and 20,000 of the 40,000 float samples, so the file is shorter than
    // it was when opened.
    std::filesystem::resize_file(path, 44 + 4 * 20000);
    const std::string changed = "Failed to read samples: " + path + " changed while it was read";
    const common::Status streamed = recording->stream([](std::span<const float>) {});
    ASSERT_FALSE(streamed) << c.name;
    EXPECT_EQ(streamed.error(), changed) << c.name;
    std::vector<float> tail(100);
    // The last 100 samples lie past the cut, so this read fails with the same message.
    const common::Status read = recording->read(recording->size() - tail.size(), tail);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), changed) << c.name;
  }
}

// Resampled samples kept on a disk that fills: the opening fails with the cause, and
// the disk is given back.
TEST_F(StreamedRecording, ScratchFolderThatFillsFailsTheOpening) {
  // A 256 KiB tmpfs. Without the right to mount it, the test is skipped.
  test_support::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "needs the right to mount a tmpfs";
  // The trailing separator from disk / "" makes parent_path the mount folder itself.
  const std::string folder = (disk / "").parent_path().string();
  // About 1 MB of samples at 48 kHz.
  const std::string path = put({.tag = 3, .rate = 44100, .bits = 32}, float_bytes(awkward_signal(250000)));
  // Two failures: the disk filling while the samples are written, and a folder path that runs
  // through the input file and so cannot exist.
  const struct {
    const char* name;
    std::string folder;
    std::string error;
  } cases[] = {
      {"full disk", folder,
       "Failed to read samples: cannot write the resampled samples in " + folder + ": No space left on device"},
      {"a folder below a file", path + "/scratch",
       "Failed to read samples: cannot keep the resampled samples in " + path + "/scratch: Not a directory"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    auto recording = ConditionedRecording::open(path, kNoDenoiser, c.folder);
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(recording) << c.name;
    EXPECT_EQ(recording.error(), c.error) << c.name;
    // Neither failure may leave a file on the disk.
    EXPECT_TRUE(holds_no_files(folder)) << c.name;
  }
  // The room is given back with the failed recording.
  std::ofstream filler(disk / "filler", std::ios::binary);
  // 200 KiB fit only if the failed openings left no space in use on the 256 KiB disk.
  const std::vector<char> block(200 * 1024);
  filler.write(block.data(), static_cast<std::streamsize>(block.size()));
  filler.close();
  // good() after close tells whether writing and closing succeeded.
  EXPECT_TRUE(filler.good());
}

// Speech like the detector hears it, in bursts of `burst` samples every `period`,
// over digital silence or, with `floor`, a faint noise floor.
std::vector<float> bursts(std::size_t samples, std::size_t burst, std::size_t period, std::uint32_t seed, bool floor) {
  // A 140 Hz sine at 0.3 plus noise of sigma 0.05 fills the first burst samples of each period.
  // With floor, noise of sigma 5e-4 is added everywhere.
  std::vector<float> out(samples, 0.0f);
  std::mt19937 gen(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f), faint(0.0f, 5e-4f);
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    if (i % period < burst) out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 140.0 * t)) + noise(gen);
    if (floor) out[i] += faint(gen);
  }
  return out;
}

// What one way of detecting leaves: its printed lines, its error text (empty on success) and each
// side's runs.
struct Detection {
  std::string log;
  std::string error;
  std::vector<velmora_lib::audio::SpeechRun> user, remote;
};

bool same_runs(const std::vector<velmora_lib::audio::SpeechRun>& a, const std::vector<velmora_lib::audio::SpeechRun>& b) {
  // std::equal with four iterators also requires equal lengths, and each run is compared field by
  // field.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.first == y.first && x.count == y.count && x.start == y.start && x.end == y.end && x.speaker == y.speaker;
  });
}

// Both sides judged side by side against one call per side: the same lines, failures
// and runs, for sides of other lengths and kinds, at another rate, and failing.
TEST_F(StreamedRecording, SideBySideDetectionGivesWhatTwoCallsGive) {
  // One second at 48 kHz.
  const std::size_t second = 48000;
  const struct {
    const char* name;
    FileCase user, remote;
    // Cases that set neither value use a detector rate of 48000 and no cut.
    std::uint32_t vad_rate = 48000;
    bool cut_user = false, cut_remote = false;
  } cases[] = {
      {"taking turns over silence",
       {"user", {.tag = 3, .bits = 32}, float_bytes(bursts(20 * second + 77, 2 * second, 4 * second, 1, false))},
       {"remote", {.tag = 3, .bits = 32}, float_bytes(bursts(20 * second, 3 * second, 5 * second, 2, false))}},
      {"noise floors, the remote side shorter",
       {"user", {.tag = 3, .bits = 32}, float_bytes(bursts(12 * second, second, 3 * second, 3, true))},
       {"remote", {.tag = 3, .bits = 32}, float_bytes(bursts(5 * second + 1441, second / 2, 2 * second, 4, true))}},
      {"the user side empty, the remote at 44.1 kHz",
       {"user", {.tag = 3, .bits = 32}, {}},
       {"remote", {.tag = 3, .rate = 44100, .bits = 32}, float_bytes(awkward_signal(6 * 44100))}},
      {"another detector rate",
       {"user", {.tag = 3, .bits = 32}, float_bytes(bursts(second, 100, 1000, 5, false))},
       {"remote", {.tag = 3, .bits = 32}, float_bytes(bursts(second, 100, 1000, 6, false))},
       47999},
      {"the user side cut short",
       {"user", {.tag = 3, .bits = 32}, float_bytes(bursts(8 * second, second, 2 * second, 7, false))},
       {"remote", {.tag = 3, .bits = 32}, float_bytes(bursts(8 * second, second, 3 * second, 8, false))},
       48000, true, true},
      {"the remote side cut short",
       {"user", {.tag = 3, .bits = 32}, float_bytes(bursts(8 * second, second, 2 * second, 9, false))},
       {"remote", {.tag = 3, .bits = 32}, float_bytes(bursts(8 * second, second, 3 * second, 10, false))},
       48000, false, true},
  };
  for (const auto& c : cases) {
    // Both files are written again on each call, so a cut made in the first run does not carry
    // into the second.
    const auto run = [&](bool side_by_side) {
      const auto user_path = dir_ / "user.wav";
      const auto remote_path = dir_ / "remote.wav";
      write_file(user_path, riff({fmt_chunk(c.user.fmt), data_chunk(c.user.data)}));
      write_file(remote_path, riff({fmt_chunk(c.remote.fmt), data_chunk(c.remote.data)}));
      ::testing::internal::CaptureStdout();
      // Both are opened with the fixture folder as scratch, where the 44.1 kHz side keeps its
      // resampled samples.
      auto user = ConditionedRecording::open(user_path.string(), kNoDenoiser, dir_.path().string());
      auto remote = ConditionedRecording::open(remote_path.string(), kNoDenoiser, dir_.path().string());
      ::testing::internal::GetCapturedStdout();
      EXPECT_TRUE(user && remote) << c.name;
      // The cuts come after opening: the user file keeps 3 s of float samples and the remote file
      // 5 s.
      if (c.cut_user) std::filesystem::resize_file(user_path, 44 + 4 * 3 * second);
      if (c.cut_remote) std::filesystem::resize_file(remote_path, 44 + 4 * 5 * second);
      Detection d;
      ::testing::internal::CaptureStdout();
      if (side_by_side) {
        // One call judges both sides and gives either a run list per side or one error.
        auto runs = velmora_lib::audio::detect_speech_runs_side_by_side(*user, *remote, c.vad_rate);
        if (runs) {
          d.user = runs->user;
          d.remote = runs->remote;
        } else {
          d.error = runs.error();
        }
      } else {
        // User as 0, then remote as 1. If the user call fails, the remote call is skipped and its
        // result copies the failure, so the error comes from the first call.
        auto first = velmora_lib::audio::detect_speech_runs(*user, 0, c.vad_rate);
        auto then = first ? velmora_lib::audio::detect_speech_runs(*remote, 1, c.vad_rate) : first;
        if (first && then) {
          d.user = *first;
          d.remote = *then;
        } else {
          d.error = first ? then.error() : first.error();
        }
      }
      d.log = ::testing::internal::GetCapturedStdout();
      return d;
    };
    // Two calls first, then side by side, each on newly written and opened files.
    const Detection expected = run(false);
    const Detection got = run(true);
    // Side by side must print the same lines the two calls print, in the same order.
    EXPECT_EQ(got.log, expected.log) << c.name;
    EXPECT_EQ(got.error, expected.error) << c.name;
    EXPECT_TRUE(same_runs(got.user, expected.user)) << c.name;
    EXPECT_TRUE(same_runs(got.remote, expected.remote)) << c.name;
    if (std::string(c.name) == "taking turns over silence") {
      // Only this case is checked for runs: at least four on the user side and three on the remote
      // side.
      EXPECT_GE(expected.user.size(), 4u) << "the fixture has speech";
      EXPECT_GE(expected.remote.size(), 3u) << "the fixture has speech";
    }
    if (c.cut_user || c.cut_remote) {
      // The cut cases must fail with the change message, so they cannot pass as two matching
      // successes.
      EXPECT_THAT(expected.error, ::testing::HasSubstr("changed while it was read")) << c.name;
    }
  }
}

}  // namespace
