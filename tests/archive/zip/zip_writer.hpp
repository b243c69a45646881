#pragma once
// A small zip writer for test archives: any method's data, made-up headers
// (wrong CRCs, wrong sizes, encryption flags) and ZIP64 records on demand.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace archive::zip::testing {

enum : std::uint16_t { kStored = 0, kDeflate = 8, kDeflate64 = 9, kBzip2 = 12, kLzma = 14, kZstd = 93, kPpmd = 98 };
// LZMA without an end marker (the size alone ends the stream); written as method 14.
enum : std::uint16_t { kLzmaSized = 0x7014 };
enum : std::uint16_t { kHostDos = 0, kHostUnix = 3, kHostNtfs = 10 };

struct TestEntry {
  TestEntry(std::string entry_name, std::string contents, std::uint16_t entry_method = kStored,
            std::uint16_t entry_host = kHostUnix, std::uint32_t attributes = 0)
      : name(std::move(entry_name)),
        data(std::move(contents)),
        method(entry_method),
        host(entry_host),
        external_attributes(attributes) {}

  std::string name;
  std::string data;  // uncompressed
  std::uint16_t method = kStored;
  std::uint16_t host = kHostUnix;
  std::uint32_t external_attributes = 0;
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc;            // instead of the real CRC-32
  std::optional<std::uint64_t> recorded_size;  // instead of the real size
  std::optional<std::string> raw;              // compressed bytes instead of compressing `data`
  std::optional<std::uint64_t> header_at;      // the directory points here; no local header or data of its own
};

inline std::uint32_t unix_attributes(std::uint32_t mode) { return mode << 16; }

// Compresses with the method's library (stored, Deflate, bzip2, LZMA, Zstandard).
std::string compress(std::uint16_t method, const std::string& data, std::uint16_t* flags);

// Writes the archive; `zip64` stores every size and offset in ZIP64 form.
void write_zip(const std::filesystem::path& path, const std::vector<TestEntry>& entries, bool zip64 = false);

}  // namespace archive::zip::testing
