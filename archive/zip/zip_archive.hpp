#pragma once
// Reading a zip archive's central directory, 64-bit extensions included.
// The archive stays open while the reader lives; entries are read through
// ZipEntryReader (zip_entry_reader.hpp).

#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace archive::zip::detail {

// Little-endian fields of the archive's records.
inline std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t u32(const unsigned char* p) { return u16(p) | (static_cast<std::uint32_t>(u16(p + 2)) << 16); }
inline std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

struct ZipEntry {
  std::string name;           // as stored
  std::uint16_t made_by = 0;  // host system, the upper byte of "version made by"
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;
  // Where the next entry's local header or the central directory begins: the
  // entry's header and data must end by then. An entry whose header another
  // entry shares has no room at all (its own offset).
  std::uint64_t data_limit = 0;

  bool is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  bool is_encrypted() const { return (flags & 1u) != 0; }
  // The Unix mode: from a Unix host's attributes, made up for a DOS host,
  // none otherwise or when the attributes are 0.
  std::optional<std::uint32_t> unix_mode() const;
};

class ZipArchive {
 public:
  // Takes the open archive file (closed by the archive).
  static common::Result<ZipArchive> read(int fd);

  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&&) = delete;
  ZipArchive(const ZipArchive&) = delete;
  ~ZipArchive();

  const std::vector<ZipEntry>& entries() const { return entries_; }
  int fd() const { return fd_; }
  std::uint64_t file_size() const { return file_size_; }
  // Bytes before the archive proper (a self-extracting stub), added to offsets.
  std::uint64_t prefix() const { return prefix_; }

 private:
  ZipArchive(int fd, std::uint64_t size) : fd_(fd), file_size_(size) {}
  common::Status read_directory();

  int fd_;
  std::uint64_t file_size_;
  std::uint64_t prefix_ = 0;
  std::vector<ZipEntry> entries_;
};

// Reads exactly `size` bytes at `offset`.
common::Status read_at(int fd, std::uint64_t offset, void* data, std::size_t size);

}  // namespace archive::zip::detail
