/*
 * Writes WAV files whose header stays readable at every moment. Each create() builds a format
 * header, and open_with_header writes it with a RIFF size covering only the header. From then on a
 * SizedWavFile owns the BufferedFile. Each time sample bytes reach the disk, it rewrites the RIFF
 * and data size fields to cover the whole frames there. finish() or finalize() writes the final
 * sizes once and closes the file, and the destructor does the same for a writer never finalized.
 */
#include "common/wav_writer.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace common::wav {

// The write_samples overloads pass the in-memory bytes of float and int16_t spans to the file
// unchanged, which matches the WAV byte order only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "samples are copied as little-endian bytes");

namespace {

void put16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The fields both headers share, up to and including bits per sample.
void put_riff_and_fmt(unsigned char* h, std::uint32_t fmt_size, std::uint16_t tag, std::uint32_t rate,
                      std::uint16_t channels, std::uint16_t bits) {
  // Bytes per frame; e.g. 2 channels of 16 bits give 4, and at 48,000 Hz the byte rate written
  // below is 192,000.
  const auto block = static_cast<std::uint16_t>(channels * (bits / 8));
  std::memcpy(h, "RIFF", 4);
  // Placeholder; open_with_header writes the real RIFF size.
  put32(h + 4, 0);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, fmt_size);
  put16(h + 20, tag);
  put16(h + 22, channels);
  put32(h + 24, rate);
  put32(h + 28, rate * block);
  put16(h + 32, block);
  put16(h + 34, bits);
}

// The header goes to the file at once, its sizes describing no samples, so
// the file reads as an empty recording from its creation.
template <std::size_t N>
Result<detail::SizedWavFile> open_with_header(const std::string& path, const unsigned char (&header)[N],
                                              std::uint32_t block_bytes) {
  auto file = BufferedFile::create(path, kWriteBufferBytes);
  if (!file) return file.failure();
  unsigned char sized[N];
  std::memcpy(sized, header, N);
  // The RIFF size counts everything after its own field, here the header alone: 36 for the 44-byte
  // header, 60 for the 68-byte one. The data size field keeps the 0 of the zeroed header.
  put32(sized + 4, static_cast<std::uint32_t>(N - 8));
  std::size_t accepted = 0;
  if (auto st = file->write(sized, N, accepted); !st) return st.failure();
  if (auto st = file->flush(); !st) return st.failure();
  return detail::SizedWavFile(std::move(file).value(), static_cast<std::uint32_t>(N), block_bytes);
}

}  // namespace

namespace detail {

// A block of 0 (zero channels) becomes 1 so the modulo in data_bytes_on_disk never divides by
// zero.
SizedWavFile::SizedWavFile(BufferedFile file, std::uint32_t header_bytes, std::uint32_t block_bytes)
    : file_(std::move(file)), header_bytes_(header_bytes), block_bytes_(block_bytes == 0 ? 1 : block_bytes) {}

SizedWavFile::~SizedWavFile() {
  // Errors are dropped because a destructor cannot report them.
  if (file_.is_open() && !finalized_) (void)finalize();
}

std::uint64_t SizedWavFile::room() const {
  // The RIFF size is the data plus header_bytes_ - 8 and must fit 32 bits; e.g. with the 44-byte
  // header the data may reach 4,294,967,259 bytes.
  const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max() - (header_bytes_ - 8);
  return limit - data_bytes_;
}

Status SizedWavFile::write_samples(const unsigned char* bytes, std::size_t size, std::size_t sample_bytes) {
  if (finalized_) return fail("writer is already finalized");
  // A trailing partial sample is cut before the size check, so the check and the write see the
  // same count.
  size -= size % sample_bytes;
  if (static_cast<std::uint64_t>(size) > room()) return fail(kSizeLimitMessage);
  std::size_t accepted = 0;
  Status st = file_.write(bytes, size, accepted);
  // Only accepted bytes are counted, so after a partial write data_bytes_ still matches what the
  // file took.
  data_bytes_ += static_cast<std::uint32_t>(accepted);
  Status described = describe_data_on_disk();
  // A write failure is reported ahead of a failure to update the sizes.
  return st ? described : st;
}

Status SizedWavFile::flush() {
  if (finalized_) return fail("writer is already finalized");
  if (auto st = file_.flush(); !st) return st;
  return describe_data_on_disk();
}

// Whole samples only: a write cut short by a full disk may end inside one.
std::uint32_t SizedWavFile::data_bytes_on_disk() const {
  const auto on_disk = static_cast<std::uint32_t>(data_bytes_ - file_.buffered());
  // Rounded down to whole frames; e.g. 8,190 bytes of stereo float (8-byte frames) give 8,184.
  return on_disk - on_disk % block_bytes_;
}

// The samples go out before the sizes that count them, so the header never
// claims bytes the file lacks.
Status SizedWavFile::describe_data_on_disk() {
  const std::uint32_t on_disk = data_bytes_on_disk();
  // Skips both positional writes when no new bytes have reached the disk since the last update.
  if (on_disk == described_bytes_) return {};
  unsigned char size_field[4];
  put32(size_field, on_disk + header_bytes_ - 8);
  if (auto st = file_.write_at(4, size_field, 4); !st) return st;
  put32(size_field, on_disk);
  // The data size field is the last 4 bytes of either header: offset 40 or 64.
  if (auto st = file_.write_at(header_bytes_ - 4, size_field, 4); !st) return st;
  described_bytes_ = on_disk;
  return {};
}

Result<FinalizeOutcome> SizedWavFile::finish() {
  if (finalized_) return fail("writer is already finalized");
  // Set before any step, so even a failed finish cannot run again and the destructor does not
  // retry it.
  finalized_ = true;
  unsigned char size_field[4];
  std::size_t accepted = 0;
  auto write_size_at = [&](std::uint64_t offset, std::uint32_t value) -> Status {
    if (auto st = file_.seek(offset); !st) return st;
    put32(size_field, value);
    if (auto st = file_.write(size_field, 4, accepted); !st) return st;
    return file_.flush();
  };
  FinalizeOutcome outcome;
  Status st = file_.flush();
  // An unlinked-file failure is not counted as lost bytes: st stays failed, no sizes are written,
  // and the failure is returned after closing.
  if (!st && st.error() != kUnlinkedMessage) {
    // The disk refused the tail: the header describes what it took.
    const std::uint32_t kept = data_bytes_on_disk();
    outcome = {data_bytes_ - kept, st.error()};
    // Drops the buffered bytes the disk refused; the sizes below then count only the kept ones.
    file_.discard();
    data_bytes_ = kept;
    st = {};
  }
  if (st) st = write_size_at(4, data_bytes_ + header_bytes_ - 8);
  if (st) st = write_size_at(header_bytes_ - 4, data_bytes_);
  // Runs whatever happened above; a sizing failure is returned ahead of a close failure.
  Status closed = file_.close();
  if (!st) return st.failure();
  if (!closed) return closed.failure();
  return outcome;
}

Status SizedWavFile::finalize() {
  auto outcome = finish();
  if (!outcome) return outcome.failure();
  // Unlike finish(), any lost bytes become a failure carrying the flush's cause.
  if (outcome->lost_bytes > 0) return fail(outcome->cause);
  return {};
}

}  // namespace detail

Result<FloatWavWriter> FloatWavWriter::create(const std::string& path, std::uint32_t sample_rate,
                                              std::uint16_t channels) {
  // IEEE-float sub-format GUID.
  static constexpr unsigned char kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  unsigned char h[kHeaderBytes] = {};
  put_riff_and_fmt(h, 40, 0xFFFE, sample_rate, channels, 32);
  // Extension size, then valid bits per sample, here equal to the 32-bit container.
  put16(h + 36, 22);
  put16(h + 38, 32);
  // Mask of the lowest `channels` bits, e.g. 2 channels give 0x3; 32 or more would overflow the
  // shift and get 0.
  put32(h + 40, channels < 32 ? (1u << channels) - 1 : 0);  // the first `channels` speakers
  std::memcpy(h + 44, kFloatGuid, 16);
  // Data chunk id at 60; SizedWavFile fills the size field at 64.
  std::memcpy(h + 60, "data", 4);
  // A block of 4 bytes per channel makes the on-disk sizes count whole frames.
  auto file = open_with_header(path, h, 4u * channels);
  if (!file) return file.failure();
  return FloatWavWriter(std::move(file).value());
}

Status FloatWavWriter::write_sample_bytes(std::span<const unsigned char> bytes) {
  // Sample width 4 makes SizedWavFile drop a trailing group of 1 to 3 bytes.
  return file_.write_samples(bytes.data(), bytes.size(), 4);
}

Status FloatWavWriter::write_samples(std::span<const float> samples) {
  return file_.write_samples(reinterpret_cast<const unsigned char*>(samples.data()), samples.size_bytes(), 4);
}

Result<Pcm16WavWriter> Pcm16WavWriter::create(const std::string& path, std::uint32_t sample_rate,
                                              std::uint16_t channels) {
  unsigned char h[kHeaderBytes] = {};
  // A 16-byte fmt chunk with tag 1 (plain PCM) puts the data id at 36 and its size field at 40.
  put_riff_and_fmt(h, 16, 1, sample_rate, channels, 16);
  std::memcpy(h + 36, "data", 4);
  auto file = open_with_header(path, h, 2u * channels);
  if (!file) return file.failure();
  return Pcm16WavWriter(std::move(file).value());
}

Status Pcm16WavWriter::write_samples(std::span<const std::int16_t> samples) {
  return file_.write_samples(reinterpret_cast<const unsigned char*>(samples.data()), samples.size_bytes(), 2);
}

}  // namespace common::wav
