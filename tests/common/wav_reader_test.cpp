/*
 * Tests common::wav::WavReader on files built byte by byte with wav_bytes.hpp and written to a
 * temporary folder. It covers format reporting, decoding each integer width and float kind,
 * refusing a read of the wrong sample kind, data sizes that disagree with the file, block reads
 * from any sample offset, skipping unknown chunks, and the exact error text for malformed headers.
 * Each test writes its bytes through put, opens the file, then checks the format, the sample count
 * and the samples.
 */
#include "common/wav_reader.hpp"
#include "tests/common/wav_bytes.hpp"
#include "tests/support/temp_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using common::wav::SampleFormat;
using common::wav::WavReader;
using namespace wav_test;

namespace {

class WavReaderTest : public ::testing::Test {
 protected:
  test_support::TempFolder dir_{"wav_reader"};

  // Writes the bytes under name in this test's folder and returns the path. write_file truncates,
  // so the loops can reuse the default name for each case.
  std::string put(const Bytes& bytes, const std::string& name = "in.wav") {
    auto path = dir_ / name;
    write_file(path, bytes);
    return path.string();
  }
};

// memcpy takes each float's bit pattern as stored in memory, and add32 lays it out low byte first.
Bytes floats(std::initializer_list<float> values) {
  Bytes b;
  for (float v : values) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    add32(b, bits);
  }
  return b;
}

TEST_F(WavReaderTest, ReportsFormatAndDecodesIntegerWidthsAsTheirOwnValues) {
  struct Case {
    const char* name;
    Fmt fmt;
    Bytes data;
    std::vector<std::int32_t> expected;
  };
  // Expected values are the samples as signed numbers of their own width, not scaled. 8-bit bytes
  // are offset by 128 (0x00 gives -128, 0xFF gives 127). A 24-valid-in-32 sample takes the top
  // three bytes, so 00 FF FF 7F gives 0x7FFFFF = 8388607.
  const Case cases[] = {
      {"8-bit unsigned", {.bits = 8}, {0x00, 0x80, 0xFF}, {-128, 0, 127}},
      {"16-bit", {.bits = 16}, {0xFF, 0x7F, 0x00, 0x80, 0x01, 0x00}, {32767, -32768, 1}},
      {"24-bit", {.bits = 24}, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF}, {8388607, -8388608, -1}},
      {"32-bit", {.bits = 32}, {0x00, 0x00, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00}, {INT32_MIN, 2}},
      {"extensible 24 valid in 32",
       {.tag = 0xFFFE, .bits = 32, .valid_bits = 24},
       {0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80},
       {8388607, -8388608}},
      {"extensible 16-bit stereo", {.tag = 0xFFFE, .channels = 2, .bits = 16}, {0x01, 0x00, 0xFE, 0xFF}, {1, -2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = WavReader::open(put(riff({fmt_chunk(c.fmt), data_chunk(c.data)})));
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->format().sample_rate, 48000u);
    EXPECT_EQ(reader->format().channels, c.fmt.channels);
    // For extensible files the reported width is the valid bits, or the container width when
    // valid_bits is 0.
    EXPECT_EQ(reader->format().bits_per_sample, c.fmt.valid_bits ? c.fmt.valid_bits : c.fmt.bits);
    EXPECT_EQ(reader->format().sample_format, SampleFormat::integer);
    EXPECT_EQ(reader->sample_count(), c.expected.size());
    auto samples = reader->read_i32();
    ASSERT_TRUE(samples) << samples.error();
    EXPECT_EQ(*samples, c.expected);
  }
}

TEST_F(WavReaderTest, SixteenBitReadsFitOnlyNarrowIntegerFiles) {
  auto narrow = WavReader::open(put(riff({fmt_chunk({.bits = 8}), data_chunk({0x00, 0xFF})})));
  ASSERT_TRUE(narrow);
  // 8-bit samples fit int16, so this read succeeds. The 24-bit file below is refused rather than
  // truncated.
  auto small = narrow->read_i16();
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, (std::vector<std::int16_t>{-128, 127}));

  auto wide = WavReader::open(put(riff({fmt_chunk({.bits = 24}), data_chunk({1, 2, 3})})));
  ASSERT_TRUE(wide);
  auto refused = wide->read_i16();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "samples of 24 bits do not fit 16-bit integers");
}

TEST_F(WavReaderTest, ReadsFloatFilesAndRefusesTheWrongSampleKind) {
  Bytes f64;
  // The double's 8 bytes go out little-endian as two 32-bit halves, low half first.
  double d = 0.25;
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  add32(f64, static_cast<std::uint32_t>(bits));
  add32(f64, static_cast<std::uint32_t>(bits >> 32));
  struct Case {
    const char* name;
    Fmt fmt;
    Bytes data;
    std::vector<float> expected;
  };
  // float64 samples come back narrowed to float, and 0.25 is exact in both, so equality holds. The
  // extensible case uses sub-format 3, the same code as the plain float tag here.
  const Case cases[] = {
      {"float32", {.tag = 3, .bits = 32}, floats({0.5f, -1.0f}), {0.5f, -1.0f}},
      {"float64", {.tag = 3, .bits = 64}, f64, {0.25f}},
      {"extensible float", {.tag = 0xFFFE, .bits = 32, .sub_format = 3}, floats({0.125f}), {0.125f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = WavReader::open(put(riff({fmt_chunk(c.fmt), data_chunk(c.data)})));
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->format().sample_format, SampleFormat::floating);
    EXPECT_STREQ(common::wav::sample_format_name(reader->format().sample_format), "Float");
    auto samples = reader->read_f32();
    ASSERT_TRUE(samples) << samples.error();
    EXPECT_EQ(*samples, c.expected);
    auto as_int = reader->read_i32();
    ASSERT_FALSE(as_int);
    EXPECT_EQ(as_int.error(), "cannot read float samples as integers");
    // 16-bit integer reads are refused for float files as well.
    EXPECT_FALSE(reader->read_i16());
  }
  auto ints = WavReader::open(put(riff({fmt_chunk({}), data_chunk({0, 0})})));
  ASSERT_TRUE(ints);
  auto as_float = ints->read_f32();
  ASSERT_FALSE(as_float);
  EXPECT_EQ(as_float.error(), "cannot read integer samples as floats");
}

// A data size of 0 inside a RIFF size of 0 reads to the end of the file. A data size beyond the
// file is cut to the bytes present, and a smaller one is honoured. A zero size followed by another
// chunk in a finished file means no samples. Only whole samples count in every case.
TEST_F(WavReaderTest, DataSizesAreNeverTrustedPastTheFile) {
  const Bytes four_samples = floats({0.1f, 0.2f, 0.3f, 0.4f});
  Bytes cut = four_samples;
  cut.resize(cut.size() - 2);  // cut in the middle of the last sample
  // An empty data chunk followed by a LIST chunk, so the bytes after the data chunk are not
  // samples.
  Bytes trailing = data_chunk({}, 0);
  add_text(trailing, "LIST");
  add32(trailing, 4);
  add_text(trailing, "INFO");
  struct Case {
    const char* name;
    Bytes file;
    std::size_t expected_samples;
  };
  const Fmt f32{.tag = 3, .bits = 32};
  // The cut case keeps 14 of 16 bytes, which is three whole 4-byte samples.
  const Case cases[] = {
      {"header sizes 0 while recording", riff({fmt_chunk(f32), data_chunk(four_samples, 0)}, 0), 4},
      {"data size larger than the file", riff({fmt_chunk(f32), data_chunk(four_samples, 1000000)}), 4},
      {"data size 0xFFFFFFFF", riff({fmt_chunk(f32), data_chunk(four_samples, 0xFFFFFFFF)}), 4},
      {"file cut inside a sample", riff({fmt_chunk(f32), data_chunk(cut, 0)}, 0), 3},
      {"finished header, empty data, later chunk", riff({fmt_chunk(f32), trailing}), 0},
      {"data size smaller than the bytes", riff({fmt_chunk(f32), data_chunk(four_samples, 8)}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = WavReader::open(put(c.file));
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->sample_count(), c.expected_samples);
    auto samples = reader->read_f32();
    ASSERT_TRUE(samples) << samples.error();
    EXPECT_EQ(samples->size(), c.expected_samples);
  }
}

TEST_F(WavReaderTest, StereoFileCutInsideAFrameKeepsWholeFrames) {
  // Six bytes make three 16-bit samples, one and a half stereo frames. The half frame is dropped,
  // leaving 1 and 2.
  auto reader = WavReader::open(put(riff({fmt_chunk({.channels = 2}), data_chunk({1, 0, 2, 0, 3, 0}, 0)}, 0)));
  ASSERT_TRUE(reader);
  auto samples = reader->read_i16();
  ASSERT_TRUE(samples);
  EXPECT_EQ(*samples, (std::vector<std::int16_t>{1, 2}));
}

// Every sample from the start, `block` at a time through `read` (one of the reader's
// block reads), as a caller reading a file piece by piece gathers them.
template <typename T, typename Read>
std::vector<T> read_in_blocks(std::size_t block, Read read) {
  std::vector<T> pieces;
  std::vector<T> buffer(block);
  for (std::uint64_t first = 0;;) {
    // read fills up to the span's size starting at sample index first, and returns how many
    // samples it wrote.
    auto got = read(first, std::span<T>(buffer));
    if (!got) {
      ADD_FAILURE() << got.error();
      break;
    }
    pieces.insert(pieces.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    first += *got;
    // A short count marks the end. When the total is a multiple of block, one more call returns 0
    // and ends the loop.
    if (*got < block) break;
  }
  return pieces;
}

TEST_F(WavReaderTest, BlockReadsGiveTheWholeReadPieceByPiece) {
  // 70,001 stereo frames of 24 bits: more than one raw read block, and an odd count.
  Bytes data;
  // Each i yields one little-endian 24-bit sample. The shifted product keeps 24 bits that vary
  // from sample to sample, so a sample out of place would show.
  for (std::uint32_t i = 0; i < 2 * 70001; ++i) {
    const std::uint32_t v = (i * 2654435761u) >> 8;
    add(data, {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16)});
  }
  auto reader = WavReader::open(put(riff({fmt_chunk({.channels = 2, .bits = 24}), data_chunk(data)})));
  ASSERT_TRUE(reader) << reader.error();
  auto whole = reader->read_i32();
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(whole->size(), 2u * 70001);
  // A block of 2 is a single frame. 200000 exceeds the 140002 samples, so one call returns them
  // all.
  for (const std::size_t block : {std::size_t{2}, std::size_t{4098}, std::size_t{65536}, std::size_t{200000}}) {
    const auto pieces = read_in_blocks<std::int32_t>(
        block, [&](std::uint64_t first, std::span<std::int32_t> out) { return reader->read_i32(first, out); });
    EXPECT_EQ(pieces, *whole) << "blocks of " << block;
  }
  std::vector<std::int32_t> past_the_end(4);
  // Starting exactly at the sample count is not an error; it reads 0 samples.
  auto none = reader->read_i32(2 * 70001, past_the_end);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  // Even an empty span is refused for the wrong sample kind.
  auto wrong_kind = reader->read_f32(0, std::span<float>());
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error(), "cannot read integer samples as floats");
}

// 32-bit floats are read straight into the caller's buffer: each block must land at its
// own place, whole frames only, across the raw read pieces.
TEST_F(WavReaderTest, FloatBlockReadsLandEachSampleInItsPlace) {
  std::vector<float> expected;
  Bytes data;
  for (std::uint32_t i = 0; i < 2 * 70001; ++i) {
    // i * 0.5 - 1000 is exact in float for every i here, so the samples are distinct and compare
    // exactly.
    expected.push_back(static_cast<float>(i) * 0.5f - 1000.0f);
    const Bytes sample = floats({expected.back()});
    data.insert(data.end(), sample.begin(), sample.end());
  }
  auto reader = WavReader::open(put(riff({fmt_chunk({.tag = 3, .channels = 2, .bits = 32}), data_chunk(data)})));
  ASSERT_TRUE(reader) << reader.error();
  for (const std::size_t block : {std::size_t{2}, std::size_t{16386}, std::size_t{200000}}) {
    const auto pieces = read_in_blocks<float>(
        block, [&](std::uint64_t first, std::span<float> out) { return reader->read_f32(first, out); });
    EXPECT_EQ(pieces, expected) << "blocks of " << block;
  }
  std::vector<float> odd(3);  // rounded down to one whole frame
  // Sample 6 starts frame 3. A 3-sample buffer takes one whole stereo frame, so 2 samples.
  auto got = reader->read_f32(6, odd);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(*got, 2u);
  EXPECT_EQ(odd[0], expected[6]);
  EXPECT_EQ(odd[1], expected[7]);
}

// The LIST chunk has odd size 3 and one pad byte, so the reader must step over 4 bytes to reach
// fmt. The fact chunk between fmt and data is skipped too, and the single sample 07 00 reads as 7.
TEST_F(WavReaderTest, SkipsUnknownChunksIncludingOddSizedOnesWithTheirPadByte) {
  Bytes odd;
  add_text(odd, "LIST");
  add32(odd, 3);
  add(odd, {'a', 'b', 'c', 0});  // pad byte
  Bytes fact;
  add_text(fact, "fact");
  add32(fact, 4);
  add32(fact, 1);
  auto reader = WavReader::open(put(riff({odd, fmt_chunk({}), fact, data_chunk({7, 0})})));
  ASSERT_TRUE(reader) << reader.error();
  auto samples = reader->read_i16();
  ASSERT_TRUE(samples);
  EXPECT_EQ(*samples, std::vector<std::int16_t>{7});
}

TEST_F(WavReaderTest, RefusesBadFilesWithAMessageNamingTheProblem) {
  // A fmt chunk declaring 8 bytes: tag 1 and one channel packed into one little-endian word, then
  // the rate.
  Bytes short_fmt;
  add_text(short_fmt, "fmt ");
  add32(short_fmt, 8);
  add32(short_fmt, 0x00010001);
  add32(short_fmt, 48000);
  Bytes rifx = riff({fmt_chunk({}), data_chunk({})});
  // Changing the fourth byte makes the magic read RIFX.
  rifx[3] = 'X';
  const Bytes whole_fmt = riff({fmt_chunk({})});
  // whole_fmt is the 12-byte RIFF header plus a 24-byte fmt chunk, so its first 30 bytes end
  // inside the fmt body.
  const Bytes cut_fmt(whole_fmt.begin(), whole_fmt.begin() + 30);
  Bytes garbage(300);
  // The first byte is 11, so the garbage cannot begin with RIFF.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 37 + 11);
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  // In the block-align case, 16-bit mono needs a block of 2, so 3 is refused and both numbers are
  // named.
  const Case cases[] = {
      {"empty file", {}, "not a WAVE file (no RIFF/WAVE header)"},
      {"garbage", garbage, "not a WAVE file (no RIFF/WAVE header)"},
      {"RIFX", rifx, "not a WAVE file (no RIFF/WAVE header)"},
      {"header only", riff({}), "no fmt chunk"},
      {"fmt without data", riff({fmt_chunk({})}), "no data chunk"},
      {"data before fmt", riff({data_chunk({0, 0}), fmt_chunk({})}), "data chunk before fmt chunk"},
      {"short fmt", riff({short_fmt, data_chunk({})}), "fmt chunk too short (8 bytes)"},
      {"fmt cut off", cut_fmt, "truncated fmt chunk"},
      {"mp3 tag", riff({fmt_chunk({.tag = 0x55}), data_chunk({})}), "unsupported format tag 0x0055"},
      {"no channels", riff({fmt_chunk({.channels = 0}), data_chunk({})}), "channel count is 0"},
      {"no rate", riff({fmt_chunk({.rate = 0}), data_chunk({})}), "sample rate is 0"},
      {"16-bit float", riff({fmt_chunk({.tag = 3, .bits = 16}), data_chunk({})}),
       "float samples of 16 bits are not supported"},
      {"48-bit int", riff({fmt_chunk({.bits = 48}), data_chunk({})}), "integer samples of 48 bits are not supported"},
      {"wrong block align", riff({fmt_chunk({.bits = 16, .block_align = 3}), data_chunk({})}),
       "block alignment 3 does not match 1 channels of 2 bytes"},
      {"unknown sub-format", riff({fmt_chunk({.tag = 0xFFFE, .sub_format = 2}), data_chunk({})}),
       "unsupported extensible sub-format"},
      {"valid bits above container", riff({fmt_chunk({.tag = 0xFFFE, .bits = 16, .valid_bits = 24}), data_chunk({})}),
       "invalid bits per sample 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = WavReader::open(put(c.file));
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error(), c.message);
  }
  // A missing file reports its path followed by the system's error text.
  auto missing = WavReader::open((dir_ / "missing.wav").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot open " + (dir_ / "missing.wav").string() + ": No such file or directory");
}

}  // namespace
