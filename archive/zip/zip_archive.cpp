/*
 * Finds the end-of-central-directory record by scanning the file's tail and follows the ZIP64
 * locator when one is there. It then parses every central directory header into a ZipEntry. The
 * offset the directory claims is compared with where the directory really lies, which gives the
 * prefix added to all local header offsets. set_data_limits finally gives each entry the room it
 * may occupy, which ZipEntryReader enforces. All reads go through read_at on the descriptor the
 * archive owns.
 */
#include "archive/zip/zip_archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace archive::zip::detail {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;

struct DirectoryLocation {
  std::uint64_t entries;
  std::uint64_t size;
  std::uint64_t offset;
  std::uint64_t end_position;  // where the record that gave these values starts
};

common::Result<std::uint64_t> find_end_record(int fd, std::uint64_t file_size) {
  if (file_size < kEndSize) return common::fail("invalid Zip archive: file too small to be a zip archive");
  // The end record is 22 bytes plus a comment of at most 65535 bytes, so it must start within this
  // window.
  const std::uint64_t window = std::min<std::uint64_t>(file_size, kEndSize + 65535);
  std::vector<unsigned char> tail(window);
  if (auto read = read_at(fd, file_size - window, tail.data(), tail.size()); !read) return read.failure();
  // Scans backwards from the last place where a whole record fits, so the record nearest the end
  // wins; a 100-byte file gives a 100-byte window, and i runs from 78 down to 0.
  for (std::size_t i = window - kEndSize + 1; i-- > 0;)
    if (u32(&tail[i]) == kEndSignature) return file_size - window + i;
  return common::fail("invalid Zip archive: Could not find EOCD");
}

common::Result<DirectoryLocation> locate_directory(int fd, std::uint64_t file_size) {
  auto end = find_end_record(fd, file_size);
  if (!end) return end.failure();
  unsigned char record[kEndSize];
  if (auto read = read_at(fd, *end, record, sizeof record); !read) return read.failure();
  // Bytes 4 and 6 hold the disk numbers; both must be 0.
  if (u16(record + 4) != 0 || u16(record + 6) != 0) return common::fail("unsupported Zip archive: multi-disk archive");
  // The total entry count, the directory size and the directory offset sit at bytes 10, 12 and 16.
  DirectoryLocation location{u16(record + 10), u32(record + 12), u32(record + 16), *end};
  // A field at its maximum means that the real value lives in the ZIP64 record.
  const bool needs_zip64 = location.entries == 0xFFFF || location.size == 0xFFFFFFFF || location.offset == 0xFFFFFFFF;
  // There is no room for the 20-byte locator before the record, so only the plain values can be
  // used.
  if (*end < 20) {
    if (needs_zip64) return common::fail("invalid Zip archive: missing ZIP64 locator");
    return location;
  }
  unsigned char locator[20];
  if (auto read = read_at(fd, *end - 20, locator, sizeof locator); !read) return read.failure();
  if (u32(locator) != kZip64LocatorSignature) {
    if (needs_zip64) return common::fail("invalid Zip archive: missing ZIP64 locator");
    return location;
  }
  const std::uint64_t record64_offset = u64(locator + 8);
  unsigned char record64[56];
  // The locator's offset may be shifted by a prefix; the record sits right before it.
  const std::uint64_t expected = *end - 20 >= 56 ? *end - 20 - 56 : 0;
  std::uint64_t at = record64_offset;
  // The stated offset is tried first. If it cannot be read or holds no signature, the spot right
  // before the locator is tried, which covers a prefix that shifts the stated offset.
  if (auto read = read_at(fd, at, record64, sizeof record64); !read || u32(record64) != kZip64EndSignature) {
    at = expected;
    if (auto again = read_at(fd, at, record64, sizeof record64); !again || u32(record64) != kZip64EndSignature)
      return common::fail("invalid Zip archive: invalid ZIP64 end of central directory");
  }
  // end_position is where the ZIP64 record was found, so read_directory measures the directory
  // back from there.
  return DirectoryLocation{u64(record64 + 32), u64(record64 + 40), u64(record64 + 48), at};
}

// Applies the ZIP64 extra field to the values saturated at their 32-bit maximum.
common::Status apply_zip64_extra(ZipEntry& entry, const unsigned char* extra, std::size_t length, bool usize,
                                 bool csize, bool offset) {
  // Walks the extra fields, each a 2-byte id, a 2-byte size and its data; a field that runs past
  // the end stops the walk.
  std::size_t pos = 0;
  while (pos + 4 <= length) {
    const std::uint16_t id = u16(extra + pos);
    const std::uint16_t size = u16(extra + pos + 2);
    pos += 4;
    if (pos + size > length) break;
    // Only the values saturated in the header appear, in this order and 8 bytes each; with only
    // the offset saturated, its 8 bytes come first.
    if (id == 0x0001) {
      std::size_t field = pos;
      auto take = [&](std::uint64_t& value) -> bool {
        if (field + 8 > pos + size) return false;
        value = u64(extra + field);
        field += 8;
        return true;
      };
      if ((usize && !take(entry.uncompressed_size)) || (csize && !take(entry.compressed_size)) ||
          (offset && !take(entry.local_header_offset)))
        return common::fail("invalid Zip archive: short ZIP64 extra field");
      // The first ZIP64 field decides; later ones are not looked at.
      return {};
    }
    pos += size;
  }
  // Something was saturated but no usable ZIP64 field held its value.
  if (usize || csize || offset) return common::fail("invalid Zip archive: missing ZIP64 extra field");
  return {};
}

// Sorted by local header offset, each entry may reach up to the next header;
// entries sharing a header get no room, so neither can be unpacked.
void set_data_limits(std::vector<ZipEntry>& entries, std::uint64_t directory_offset) {
  // Pointers sort the entries without moving them, so entries_ stays in directory order.
  std::vector<ZipEntry*> order;
  order.reserve(entries.size());
  for (auto& entry : entries) order.push_back(&entry);
  std::sort(order.begin(), order.end(),
            [](const ZipEntry* a, const ZipEntry* b) { return a->local_header_offset < b->local_header_offset; });
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint64_t offset = order[i]->local_header_offset;
    // Comparing neighbours in sorted order is enough to find every duplicated offset.
    const bool shared = (i > 0 && order[i - 1]->local_header_offset == offset) ||
                        (i + 1 < order.size() && order[i + 1]->local_header_offset == offset);
    const std::uint64_t next = i + 1 < order.size() ? order[i + 1]->local_header_offset : directory_offset;
    // Offsets 0, 100, 100 and 300 with the directory at 500 give limits 100, 100, 100 and 500, so
    // the two entries at 100 get no room. The min keeps an entry from reaching into the directory.
    order[i]->data_limit = shared ? offset : std::min(next, directory_offset);
  }
}

}  // namespace

// Loops over partial reads and EINTR; a read of 0 bytes before size bytes are in is reported as a
// truncated archive.
common::Status read_at(int fd, std::uint64_t offset, void* data, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    const auto n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::fail(std::string("io error: ") + std::strerror(errno));
    if (n == 0) return common::fail("invalid Zip archive: unexpected end of file");
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::optional<std::uint32_t> ZipEntry::unix_mode() const {
  if (external_attributes == 0) return std::nullopt;
  // Unix host: the mode is in the upper 16 bits.
  if (made_by == 3) return external_attributes >> 16;
  if (made_by != 0) return std::nullopt;
  // DOS host: attribute 0x10 marks a folder and 0x01 read-only, which masks away the write bits,
  // so a read-only file gets 0444; callers keep only the 0777 bits.
  std::uint32_t mode = (external_attributes & 0x10u) != 0 ? 040775u : 0100664u;
  if ((external_attributes & 0x01u) != 0) mode &= 0555u;
  return mode;
}

common::Result<ZipArchive> ZipArchive::read(int fd) {
  struct stat info {};
  // On this failure no archive exists yet to own the descriptor, so it is closed here; later
  // failures close it through the archive's destructor.
  if (::fstat(fd, &info) != 0) {
    const std::string cause = std::strerror(errno);
    ::close(fd);
    return common::fail("io error: " + cause);
  }
  ZipArchive archive(fd, static_cast<std::uint64_t>(info.st_size));
  if (auto read = archive.read_directory(); !read) return read.failure();
  return archive;
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : fd_(other.fd_), file_size_(other.file_size_), prefix_(other.prefix_), entries_(std::move(other.entries_)) {
  // Leaves the moved-from archive without a descriptor, so only one destructor closes it.
  other.fd_ = -1;
}

ZipArchive::~ZipArchive() {
  if (fd_ >= 0) ::close(fd_);
}

common::Status ZipArchive::read_directory() {
  auto location = locate_directory(fd_, file_size_);
  if (!location) return location.failure();
  // The directory is measured back from its record, so it can be no larger than the bytes before
  // that record.
  if (location->size > location->end_position)
    return common::fail("invalid Zip archive: central directory larger than the file");
  // Where the directory really starts tells how many bytes precede the archive.
  const std::uint64_t start = location->end_position - location->size;
  // A start below the offset would need a negative prefix. If the directory claims offset 5000 but
  // starts at 6000, the prefix is 1000, such as a self-extracting stub.
  if (start < location->offset) return common::fail("invalid Zip archive: central directory offset out of range");
  prefix_ = start - location->offset;
  // Each header takes at least 46 bytes, so a larger count is rejected before reserve allocates
  // for it.
  if (location->entries > location->size / kCentralSize)
    return common::fail("invalid Zip archive: entry count does not fit the central directory");
  std::vector<unsigned char> directory(location->size);
  if (auto read = read_at(fd_, start, directory.data(), directory.size()); !read) return read;
  entries_.reserve(location->entries);
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < location->entries; ++i) {
    if (pos + kCentralSize > directory.size() || u32(&directory[pos]) != kCentralSignature)
      return common::fail("invalid Zip archive: invalid Central Directory header");
    const unsigned char* h = &directory[pos];
    // The name, extra and comment lengths at bytes 28, 30 and 32 set where the next header lies.
    const std::size_t name_length = u16(h + 28), extra_length = u16(h + 30), comment_length = u16(h + 32);
    if (pos + kCentralSize + name_length + extra_length + comment_length > directory.size())
      return common::fail("invalid Zip archive: central directory entry out of range");
    ZipEntry entry;
    entry.made_by = static_cast<std::uint16_t>(u16(h + 4) >> 8);
    entry.flags = u16(h + 8);
    entry.method = u16(h + 10);
    entry.crc32 = u32(h + 16);
    entry.compressed_size = u32(h + 20);
    entry.uncompressed_size = u32(h + 24);
    entry.external_attributes = u32(h + 38);
    // Kept without the prefix; ZipEntryReader adds prefix() when it reads.
    entry.local_header_offset = u32(h + 42);
    entry.name.assign(reinterpret_cast<const char*>(h + kCentralSize), name_length);
    // Each value at 0xFFFFFFFF asks for its 64-bit replacement.
    if (auto zip64 = apply_zip64_extra(entry, h + kCentralSize + name_length, extra_length,
                                       entry.uncompressed_size == 0xFFFFFFFF, entry.compressed_size == 0xFFFFFFFF,
                                       entry.local_header_offset == 0xFFFFFFFF);
        !zip64)
      return zip64;
    entries_.push_back(std::move(entry));
    pos += kCentralSize + name_length + extra_length + comment_length;
  }
  // The recorded offset rather than start is used, because local header offsets also leave out the
  // prefix.
  set_data_limits(entries_, location->offset);
  return {};
}

}  // namespace archive::zip::detail
