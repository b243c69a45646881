/*
 * Tests FloatWavWriter and Pcm16WavWriter by reading back the files they leave. It covers the
 * exact header of an empty recording, sizes that follow the sample count, and buffering that
 * reaches disk in whole 8192-byte buffers while the on-disk header stays current. It also covers
 * files left by a killed or dropped writer, refusal after finalize, creation errors and
 * permissions, the 4 GiB limit, and failures from a full disk or a removed file. Sizes are read as
 * little-endian words at offset 4 (RIFF size) and in the header's last four bytes (data size).
 */
#include "common/wav_writer.hpp"
#include "common/wav_reader.hpp"
#include "tests/common/wav_bytes.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <optional>

using common::wav::FloatWavWriter;
using common::wav::Pcm16WavWriter;
using common::wav::WavReader;
using namespace wav_test;

namespace {

// The recording header of an empty, finalised file.
const Bytes kEmptyFloatHeader = {'R',  'I',  'F',  'F',  60,   0,    0,    0,    'W',  'A',  'V',  'E',  'f',  'm',
                                 't',  ' ',  40,   0,    0,    0,    0xFE, 0xFF, 1,    0,    0x80, 0xBB, 0,    0,
                                 0x00, 0xEE, 0x02, 0,    4,    0,    32,   0,    22,   0,    32,   0,    1,    0,
                                 0,    0,    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                                 0x00, 0x38, 0x9B, 0x71, 'd',  'a',  't',  'a',  0,    0,    0,    0};

// The middle bytes are promoted to int and shifted at most to bit 23, so they fit; the top byte is
// widened to unsigned first.
std::uint32_t le32_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

class WavWriterTest : public ::testing::Test {
 protected:
  test_support::TempFolder dir_{"wav_writer"};
  // Each test writes out.wav in its own temporary folder.
  std::string path_ = (dir_ / "out.wav").string();
};

TEST_F(WavWriterTest, EmptyRecordingIsExactlyTheHeader) {
  auto writer = FloatWavWriter::create(path_);
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->finalize());
  // An empty recording after finalize is only the 68-byte header, with a data size of 0.
  EXPECT_EQ(read_file(path_), kEmptyFloatHeader);
}

TEST_F(WavWriterTest, RecordingOfNSamplesHasSizesFromN) {
  // At 4 bytes a sample, 2047 and 2048 samples fall on either side of one 8192-byte buffer, and
  // 5000 spans several.
  for (std::size_t n : {1u, 2047u, 2048u, 5000u}) {
    SCOPED_TRACE(n);
    auto writer = FloatWavWriter::create(path_);
    ASSERT_TRUE(writer);
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<float>(i) / 8192.0f - 0.25f;
    ASSERT_TRUE(writer->write_samples(samples));
    ASSERT_TRUE(writer->finalize());
    Bytes file = read_file(path_);
    ASSERT_EQ(file.size(), 68 + 4 * n);
    // Only the two size fields depend on n; for n = 5000 they read 20060 and 20000.
    EXPECT_TRUE(std::equal(file.begin() + 8, file.begin() + 64, kEmptyFloatHeader.begin() + 8));
    EXPECT_EQ(le32_at(file, 4), 4 * n + 60);
    EXPECT_EQ(le32_at(file, 64), 4 * n);
    auto reader = WavReader::open(path_);
    ASSERT_TRUE(reader) << reader.error();
    auto back = reader->read_f32();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, samples);
  }
}

TEST_F(WavWriterTest, SampleBytesGoInUnchangedAndATrailingPartialGroupIsDropped) {
  auto writer = FloatWavWriter::create(path_);
  ASSERT_TRUE(writer);
  const Bytes sent = {1, 2, 3, 4, 0xFF, 0xFF, 0xC0, 0x7F, 9, 9};  // includes a NaN pattern
  ASSERT_TRUE(writer->write_sample_bytes(sent));
  // Ten bytes hold two whole 4-byte samples, so the last two are dropped: data_bytes is 8 and the
  // file is 68 + 8 = 76 bytes. The NaN bit pattern must come through unaltered.
  EXPECT_EQ(writer->data_bytes(), 8u);
  ASSERT_TRUE(writer->finalize());
  Bytes file = read_file(path_);
  ASSERT_EQ(file.size(), 76u);
  EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + 8, file.begin() + 68));
}

TEST_F(WavWriterTest, BytesReachTheFileInWholeBuffersAndTheSizesDescribeWhatIsOnDisk) {
  auto writer = FloatWavWriter::create(path_);
  ASSERT_TRUE(writer);
  // The header is on disk from the start, describing no samples.
  EXPECT_EQ(read_file(path_), kEmptyFloatHeader);
  Bytes page(8192, 0);
  // A page fills the buffer; it goes out when the next one needs the room.
  for (std::uint32_t on_disk : {68u, 68u + 8192u, 68u + 16384u}) {
    ASSERT_TRUE(writer->write_sample_bytes(page));
    Bytes partial = read_file(path_);
    ASSERT_EQ(partial.size(), on_disk);
    // The header on disk is rewritten with each buffer that goes out, so the RIFF size is the file
    // size minus 8 and the data size is the file size minus 68.
    EXPECT_EQ(le32_at(partial, 4), on_disk - 8);
    EXPECT_EQ(le32_at(partial, 64), on_disk - 68);
  }
  // A reader of the file still being written takes every sample so far.
  auto reader = WavReader::open(path_);
  ASSERT_TRUE(reader) << reader.error();
  // Only the two pages on disk count, 16384 bytes or 4096 samples; the third page is still in the
  // buffer.
  EXPECT_EQ(reader->sample_count(), 16384u / 4u);
  // A flush puts the buffer out and the sizes follow it.
  ASSERT_TRUE(writer->write_sample_bytes(Bytes(40, 0)));
  // flush writes out the buffered third page plus 40 bytes and updates the data size to match.
  ASSERT_TRUE(writer->flush());
  const Bytes flushed = read_file(path_);
  ASSERT_EQ(flushed.size(), 68u + 3 * 8192u + 40u);
  EXPECT_EQ(le32_at(flushed, 64), 3 * 8192u + 40u);
}

// A process killed mid-recording runs no destructor: what reached the disk
// must be described by the header as it stands.
TEST_F(WavWriterTest, FileOfAKilledWriterIsDescribedByItsHeader) {
  const struct {
    const char* format;
    std::uint32_t header;
  } cases[] = {{"float", FloatWavWriter::kHeaderBytes}, {"pcm16", Pcm16WavWriter::kHeaderBytes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // The child kills itself with SIGKILL after writing, so no destructor or finalize runs.
    // _exit(1) is reached only if create or the write failed, and the parent's signal check then
    // fails.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::vector<float> floats(5000, 0.25f);
      const std::vector<std::int16_t> shorts(10000, 1000);
      if (c.header == FloatWavWriter::kHeaderBytes) {
        auto writer = FloatWavWriter::create(path_);
        if (writer && writer->write_samples(floats)) ::raise(SIGKILL);
      } else {
        auto writer = Pcm16WavWriter::create(path_);
        if (writer && writer->write_samples(shorts)) ::raise(SIGKILL);
      }
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    Bytes file = read_file(path_);
    // Both children write 20000 bytes of samples: 5000 floats or 10000 shorts.
    ASSERT_EQ(file.size(), c.header + 16384u);  // the header, two whole buffers; the rest died in the third
    EXPECT_EQ(le32_at(file, 4), file.size() - 8);
    // The data size sits in the header's last four bytes, so c.header - 4 finds it in both
    // layouts.
    EXPECT_EQ(le32_at(file, c.header - 4), file.size() - c.header);
  }
}

TEST_F(WavWriterTest, DroppedWriterCompletesItsHeader) {
  {
    auto writer = FloatWavWriter::create(path_);
    ASSERT_TRUE(writer);
    const float samples[3] = {0.5f, 0.25f, -0.5f};
    ASSERT_TRUE(writer->write_samples(samples));
  }
  Bytes file = read_file(path_);
  ASSERT_EQ(file.size(), 80u);
  EXPECT_EQ(le32_at(file, 4), 72u);
  EXPECT_EQ(le32_at(file, 64), 12u);
}

TEST_F(WavWriterTest, FinalisesOnceAndRefusesWritesAfterwards) {
  auto writer = FloatWavWriter::create(path_);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->finalize());
  EXPECT_TRUE(writer->finalized());
  // A second finalize is an error, not a no-op, and writes are refused after it.
  auto again = writer->finalize();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "writer is already finalized");
  EXPECT_FALSE(writer->write_sample_bytes(Bytes(4, 0)));
}

TEST_F(WavWriterTest, CreateFailsWithTheSystemsMessage) {
  auto writer = FloatWavWriter::create((dir_ / "no" / "such" / "dir.wav").string());
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error(), "No such file or directory");
  auto pcm = Pcm16WavWriter::create((dir_ / "no" / "dir.wav").string());
  ASSERT_FALSE(pcm);
  EXPECT_EQ(pcm.error(), "No such file or directory");
}

TEST_F(WavWriterTest, CreatedFileIsReadableAndWritableByAllBeforeTheUmask) {
  // With umask 0 the creation mode shows unchanged on disk. The old mask is restored before any
  // assertion can return early.
  mode_t old = ::umask(0);
  auto writer = FloatWavWriter::create(path_);
  ::umask(old);
  ASSERT_TRUE(writer);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(WavWriterTest, RefusesAWriteThatWouldOverflowTheSizeFields) {
  // /dev/null takes the 4 GiB without using the disk.
  auto writer = FloatWavWriter::create("/dev/null");
  ASSERT_TRUE(writer) << writer.error();
  const std::uint32_t limit = 0xFFFFFFFFu - 60u;  // largest data size the RIFF size can carry
  Bytes block(1 << 20, 0);
  while (writer->data_bytes() + block.size() <= limit) ASSERT_TRUE(writer->write_sample_bytes(block));
  const std::uint32_t before = writer->data_bytes();
  // room is the space left, rounded down to whole 4-byte samples. room + 4 is one sample too many
  // and must be refused whole, while room itself fits exactly.
  const std::size_t room = (limit - before) / 4 * 4;
  auto refused = writer->write_sample_bytes(Bytes(room + 4, 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "recording would exceed the 4 GiB size limit of the WAV header");
  EXPECT_EQ(writer->data_bytes(), before);  // nothing of the refused write was taken
  EXPECT_TRUE(writer->write_sample_bytes(Bytes(room, 0)));
}

TEST_F(WavWriterTest, Pcm16HeaderAndSamplesAreByteExact) {
  auto writer = Pcm16WavWriter::create(path_);
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE(writer->write_sample(32767));
  const std::int16_t more[2] = {-32768, 16383};
  ASSERT_TRUE(writer->write_samples(more));
  ASSERT_TRUE(writer->finalize());
  // The RIFF size 42 and data size 6 follow from the 44-byte PCM header and three 2-byte samples;
  // 32767 is stored as FF 7F.
  const Bytes expected = {'R', 'I', 'F', 'F', 42,  0,   0, 0,    'W',  'A', 'V',  'E',  'f',  'm',  't',  ' ', 16,
                          0,   0,   0,   1,   0,   1,   0, 0x80, 0xBB, 0,   0,    0x00, 0x77, 0x01, 0,    2,   0,
                          16,  0,   'd', 'a', 't', 'a', 6, 0,    0,    0,   0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x3F};
  EXPECT_EQ(read_file(path_), expected);
  auto reader = WavReader::open(path_);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->format().bits_per_sample, 16);
  auto back = reader->read_i16();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<std::int16_t>{32767, -32768, 16383}));
}

TEST_F(WavWriterTest, DroppedPcm16WriterCompletesItsHeader) {
  {
    auto writer = Pcm16WavWriter::create(path_);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_sample(5));
  }
  Bytes file = read_file(path_);
  // One 2-byte sample after the 44-byte header makes 46 bytes, a RIFF size of 38, and a data size
  // at offset 40.
  ASSERT_EQ(file.size(), 46u);
  EXPECT_EQ(le32_at(file, 4), 38u);
  EXPECT_EQ(le32_at(file, 40), 2u);
}

}  // namespace

namespace {

// The file under a writer goes away or its disk fills: the write that meets
// it fails with the cause, and finishing keeps a header that describes the
// samples on disk wherever a file is left.
TEST(WavWriterFaultTest, AFailedFlushIsReportedAndTheHeaderDescribesTheDisk) {
  test_support::SmallDisk disk(64 * 1024);
  // The fault test runs on a 64 KiB tmpfs, and it is skipped where that cannot be mounted.
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  test_support::TempFolder folder("wav_writer_fault");
  struct Case {
    const char* name;
    std::string path;
    bool remove_file;
    std::string cause;
    bool finish_ok;
  };
  const std::vector<Case> cases = {
      {"full disk", (disk / "out.wav").string(), false, "No space left on device", true},
      {"file removed", (folder / "out.wav").string(), true, common::kUnlinkedMessage, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto writer = FloatWavWriter::create(c.path);
    ASSERT_TRUE(writer) << writer.error();
    // Removing the path after create leaves the writer on an unlinked file, which is expected to
    // fail with common::kUnlinkedMessage.
    if (c.remove_file) std::filesystem::remove(c.path);
    const Bytes page(8192, 0x3e);
    common::Status written;
    std::size_t pages = 0;
    while (pages < 64 && (written = writer->write_sample_bytes(page))) ++pages;
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.cause);
    // finish reports the lost bytes and the cause. For a removed file finish itself fails, so no
    // file is left to check.
    auto finished = writer->finish();
    EXPECT_EQ(finished.ok(), c.finish_ok);
    if (!c.finish_ok) continue;
    EXPECT_GT(finished->lost_bytes, 0u);
    EXPECT_EQ(finished->cause, c.cause);
    const Bytes file = read_file(c.path);
    ASSERT_GT(file.size(), 68u);
    EXPECT_EQ(le32_at(file, 4), file.size() - 8);
    EXPECT_EQ(le32_at(file, 64), file.size() - 68);
    // data_bytes counts only what reached the disk, so it equals the file's data part.
    EXPECT_EQ(file.size() - 68, writer->data_bytes());
    auto reader = WavReader::open(c.path);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->sample_count(), (file.size() - 68) / 4);
  }
}

}  // namespace
