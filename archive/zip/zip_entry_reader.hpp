#pragma once
// Streams one entry's contents out of an open archive, decompressed, with the
// CRC-32 checked at the end and the recorded size enforced: an entry that
// inflates beyond it fails before the extra bytes are handed out, and one that
// ends short of it fails at its end.

#include "archive/zip/decompressor.hpp"
#include "archive/zip/zip_archive.hpp"

#include <memory>
#include <vector>

namespace archive::zip::detail {

class ZipEntryReader {
 public:
  // Fails for an encrypted entry, an unsupported method, a damaged local
  // header, or data that overlaps another entry's.
  static common::Result<ZipEntryReader> open(const ZipArchive& archive, std::size_t index);

  // Up to `size` bytes of contents; 0 once the entry is read and checked.
  common::Result<std::size_t> read(unsigned char* out, std::size_t size);

 private:
  ZipEntryReader(const ZipArchive& archive, const ZipEntry& entry, std::uint64_t data_offset,
                 std::unique_ptr<Decompressor> decompressor);
  common::Status refill();

  int fd_;
  const ZipEntry* entry_;
  std::uint64_t next_offset_;
  std::uint64_t compressed_left_;
  std::unique_ptr<Decompressor> decompressor_;
  std::vector<unsigned char> input_;
  std::size_t input_pos_ = 0;
  std::size_t input_end_ = 0;
  std::uint64_t produced_ = 0;
  unsigned long crc_;
  bool finished_ = false;
};

}  // namespace archive::zip::detail
