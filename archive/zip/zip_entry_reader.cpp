/*
 * open checks an entry's local header against the room set_data_limits gave it and builds its
 * decompressor. read then pulls compressed bytes through a fixed input buffer with refill,
 * decompresses them into the caller's buffer and updates the CRC on each chunk. The size and
 * checksum checks run only once the decompressor reports the end, so the final zero-length read is
 * what confirms the entry.
 */
#include "archive/zip/zip_entry_reader.hpp"

#include <zlib.h>

#include <algorithm>

namespace archive::zip::detail {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kInputBuffer = 256 * 1024;
constexpr const char* kOverlap =
    "invalid Zip archive: entry data overlaps another entry or runs past the central directory";

}  // namespace

common::Result<ZipEntryReader> ZipEntryReader::open(const ZipArchive& archive, std::size_t index) {
  // at throws for an index outside the directory.
  const ZipEntry& entry = archive.entries().at(index);
  if (entry.is_encrypted()) return common::fail("encrypted entry: no password is given, so it cannot be read");
  auto decompressor = make_decompressor(entry.method, entry.uncompressed_size, (entry.flags & 2u) != 0);
  if (!decompressor) return decompressor.failure();
  // Offsets are checked against the entry's room before any sum is formed, so none can wrap.
  if (entry.local_header_offset > entry.data_limit || entry.data_limit - entry.local_header_offset < kLocalSize)
    return common::fail(kOverlap);
  const std::uint64_t header_offset = archive.prefix() + entry.local_header_offset;
  unsigned char header[kLocalSize];
  // The header is read at the prefixed offset, while the room checks compare unprefixed offsets on
  // both sides.
  if (auto read = read_at(archive.fd(), header_offset, header, sizeof header); !read) return read.failure();
  if (u32(header) != kLocalSignature) return common::fail("invalid Zip archive: invalid local file header");
  const std::uint64_t room = entry.data_limit - entry.local_header_offset - kLocalSize;
  // The name and extra field lengths of the local header, which can differ from the central
  // directory's.
  const std::uint64_t fields = std::uint64_t{u16(header + 26)} + u16(header + 28);
  // With offset 0 and limit 200, 170 bytes remain after the header; with 20 bytes of fields the
  // data may be at most 150 bytes.
  if (fields > room || entry.compressed_size > room - fields) return common::fail(kOverlap);
  const std::uint64_t data_offset = header_offset + kLocalSize + fields;
  return ZipEntryReader(archive, entry, data_offset, std::move(*decompressor));
}

// The input buffer is at most 256 KiB and never smaller than one byte, even for an empty entry;
// crc32 with Z_NULL gives zlib's starting value.
ZipEntryReader::ZipEntryReader(const ZipArchive& archive, const ZipEntry& entry, std::uint64_t data_offset,
                               std::unique_ptr<Decompressor> decompressor)
    : fd_(archive.fd()),
      entry_(&entry),
      next_offset_(data_offset),
      compressed_left_(entry.compressed_size),
      decompressor_(std::move(decompressor)),
      input_(static_cast<std::size_t>(
          std::min<std::uint64_t>(kInputBuffer, std::max<std::uint64_t>(entry.compressed_size, 1)))),
      crc_(crc32(0L, Z_NULL, 0)) {}

common::Status ZipEntryReader::refill() {
  // The last read takes only what is left of the compressed data.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), compressed_left_));
  if (auto read = read_at(fd_, next_offset_, input_.data(), n); !read) return read;
  next_offset_ += n;
  compressed_left_ -= n;
  input_pos_ = 0;
  input_end_ = n;
  return {};
}

common::Result<std::size_t> ZipEntryReader::read(unsigned char* out, std::size_t size) {
  while (!finished_) {
    if (input_pos_ == input_end_ && compressed_left_ > 0)
      if (auto filled = refill(); !filled) return filled.failure();
    // One byte beyond the recorded size is enough to know the entry lies.
    const std::uint64_t room = entry_->uncompressed_size - produced_ + 1;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, room));
    // Tells the decompressor that no more input follows.
    const bool input_ends = compressed_left_ == 0;
    auto chunk = decompressor_->run(input_.data() + input_pos_, input_end_ - input_pos_, out, want, input_ends);
    if (!chunk) return chunk.failure();
    input_pos_ += chunk->consumed;
    produced_ += chunk->produced;
    finished_ = chunk->finished;
    // With a recorded size of 10 and 10 bytes produced, room is 1; producing that byte trips this
    // check before it is handed out.
    if (produced_ > entry_->uncompressed_size)
      return common::fail("entry inflates beyond its recorded size of " + std::to_string(entry_->uncompressed_size) +
                          " bytes");
    if (chunk->produced > 0) {
      crc_ = crc32(crc_, out, static_cast<uInt>(chunk->produced));
      return chunk->produced;
    }
    // No output and no input taken: either the input is gone, or the decompressor is stuck on
    // buffered input without finishing.
    if (!finished_ && chunk->consumed == 0 && (input_ends || input_pos_ < input_end_))
      return common::fail("compressed data ended early");
  }
  // Reached only after the decompressor has finished; later calls repeat these checks and return 0
  // again.
  if (produced_ < entry_->uncompressed_size)
    return common::fail("entry ends before its recorded size of " + std::to_string(entry_->uncompressed_size) +
                        " bytes");
  if (crc_ != entry_->crc32) return common::fail("Invalid checksum");
  return std::size_t{0};
}

}  // namespace archive::zip::detail
