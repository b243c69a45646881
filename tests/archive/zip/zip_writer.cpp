/*
 * Builds zip archives byte by byte for the unpack tests. compress turns an entry's uncompressed
 * data into the chosen method's bytes using zlib, bzip2, liblzma or zstd. write_zip then lays out
 * every entry's local header and data in body, its central directory record in directory, and the
 * end records in tail, and writes body, directory and tail in that order. Any of a TestEntry's
 * optional fields replaces the value write_zip would compute. That lets tests build wrong CRCs,
 * wrong sizes, shared headers or raw streams.
 */
#include "zip_writer.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <stdexcept>

namespace archive::zip::testing {
namespace {

// Zip fields are little-endian. For example, 0x0914 is written as the bytes 0x14 then 0x09.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::string deflate_raw(const std::string& data) {
  z_stream s{};
  // A negative window-bits value makes zlib emit a raw Deflate stream with no zlib header or
  // checksum, which is the form zip stores.
  deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case output size, so a single Z_FINISH call can finish. total_out
  // then trims the spare room.
  std::string out(deflateBound(&s, data.size()) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string bzip2(const std::string& data) {
  // The output buffer allows the input size plus 1% plus 700 bytes. On return, size holds the
  // bytes actually written.
  std::string out(data.size() + data.size() / 100 + 700, '\0');
  unsigned size = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9, 0,
                           0);
  out.resize(size);
  return out;
}

// The .lzma encoder's output with its 13-byte header replaced by the zip form.
std::string lzma_zip(const std::string& data) {
  // The .lzma header holds 5 property bytes followed by an 8-byte uncompressed size.
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&s, &options) != LZMA_OK) throw std::runtime_error("lzma encoder failed");
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<uint8_t*>(out.data());
  s.avail_out = out.size();
  // lzma_code returns LZMA_OK until the stream is complete. Any other value, including
  // LZMA_STREAM_END, ends the loop.
  while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
  }
  out.resize(s.total_out);
  lzma_end(&s);
  std::string zip;
  // Zip's LZMA header is a version word, the property length 5, and then the properties.
  put16(zip, 0x0914);  // encoder version
  put16(zip, 5);
  // The 5 properties are kept and the 8-byte size after them is dropped. Zip records the size in
  // its own headers.
  zip += out.substr(0, 5);
  zip += out.substr(13);
  return zip;
}

// Raw LZMA1 that stops at the known size, with no end marker.
std::string lzma_zip_sized(const std::string& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  // ext_flags 0 together with ext_size makes the LZMA1EXT encoder stop at that size without an end
  // marker. The size is split into low and high 32 bits, so 5 bytes gives 5 and 0.
  options.ext_flags = 0;
  options.ext_size_low = static_cast<std::uint32_t>(data.size());
  options.ext_size_high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(data.size()) >> 32);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma raw encoder failed");
  std::string out(data.size() + data.size() / 2 + 1024, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<uint8_t*>(out.data());
  s.avail_out = out.size();
  while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
  }
  out.resize(s.total_out);
  lzma_end(&s);
  // The properties come from the same options encoded as plain LZMA1. Zip's header has only these
  // 5 bytes.
  lzma_filter plain = {LZMA_FILTER_LZMA1, &options};
  std::uint8_t properties[5];
  if (lzma_properties_encode(&plain, properties) != LZMA_OK) throw std::runtime_error("lzma properties failed");
  std::string zip;
  put16(zip, 0x0914);
  put16(zip, 5);
  zip.append(reinterpret_cast<const char*>(properties), 5);
  return zip + out;
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

}  // namespace

std::string compress(std::uint16_t method, const std::string& data, std::uint16_t* flags) {
  switch (method) {
    case kStored:
      return data;
    case kDeflate:
      return deflate_raw(data);
    case kBzip2:
      return bzip2(data);
    // The .lzma encoder ends its stream with an end marker. Bit 1 of the general flags tells
    // readers to expect it.
    case kLzma:
      *flags |= 2;  // the stream ends with an end marker
      return lzma_zip(data);
    // No end marker is written and no flag is set, so a reader must stop at the recorded size.
    case kLzmaSized:
      return lzma_zip_sized(data);
    case kZstd:
      return zstd(data);
    default:
      throw std::runtime_error("no compressor for this method");
  }
}

void write_zip(const std::filesystem::path& path, const std::vector<TestEntry>& entries, bool zip64) {
  std::string body, directory;
  for (const auto& e : entries) {
    // A local copy, so compress can add bits without changing the entry.
    std::uint16_t flags = e.flags;
    const std::string data = e.raw ? *e.raw : compress(e.method, e.data, &flags);
    // The CRC is always taken over the uncompressed data, even when raw bytes are supplied. A raw
    // stream that decodes to data therefore passes the check.
    const std::uint32_t crc = e.crc ? *e.crc
                                    : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                                       static_cast<uInt>(e.data.size())));
    // recorded_size is the uncompressed size. The compressed size always comes from data.
    const std::uint64_t size = e.recorded_size ? *e.recorded_size : e.data.size();
    // An entry with header_at gets no bytes of its own. Its directory record simply points at an
    // earlier offset.
    const std::uint64_t offset = e.header_at ? *e.header_at : body.size();
    const std::uint16_t method = e.method == kLzmaSized ? std::uint16_t{kLzma} : e.method;
    std::string extra;
    // ZIP64 extra field with id 1 and length 24, holding three 8-byte values: uncompressed size,
    // compressed size, and offset. It goes only into the directory record.
    if (zip64) {
      put16(extra, 1);
      put16(extra, 24);
      put64(extra, size);
      put64(extra, data.size());
      put64(extra, offset);
    }
    // 0xFFFFFFFF in a 32-bit field tells readers to take the value from the ZIP64 extra field.
    const std::uint32_t sized = zip64 ? 0xFFFFFFFF : 0;
    std::string local;
    put32(local, 0x04034b50);
    put16(local, 20);
    put16(local, flags);
    put16(local, method);
    put32(local, 0);
    put32(local, crc);
    put32(local, zip64 ? sized : static_cast<std::uint32_t>(data.size()));
    put32(local, zip64 ? sized : static_cast<std::uint32_t>(size));
    put16(local, static_cast<std::uint32_t>(e.name.size()));
    put16(local, 0);
    local += e.name;
    local += data;
    if (!e.header_at) body += local;
    put32(directory, 0x02014b50);
    // The high byte of "version made by" names the host system. A Unix host (3) gives 0x0314,
    // which decides how external_attributes are read.
    put16(directory, static_cast<std::uint32_t>(e.host << 8) | 20);
    put16(directory, 20);
    put16(directory, flags);
    put16(directory, method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, zip64 ? sized : static_cast<std::uint32_t>(data.size()));
    put32(directory, zip64 ? sized : static_cast<std::uint32_t>(size));
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, static_cast<std::uint32_t>(extra.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, e.external_attributes);
    put32(directory, zip64 ? sized : static_cast<std::uint32_t>(offset));
    directory += e.name;
    directory += extra;
  }
  std::string tail;
  // The directory begins right after the last local entry. Entries with header_at add nothing to
  // body.
  const std::uint64_t directory_offset = body.size();
  if (zip64) {
    const std::uint64_t record = directory_offset + directory.size();
    put32(tail, 0x06064b50);
    // 44 is the record's length after this field: two 2-byte versions, two 4-byte disk numbers and
    // four 8-byte values.
    put64(tail, 44);
    put16(tail, 45);
    put16(tail, 45);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, entries.size());
    put64(tail, entries.size());
    put64(tail, directory.size());
    put64(tail, directory_offset);
    // The ZIP64 locator follows the record. It gives disk 0, the record's offset, and a total of 1
    // disk.
    put32(tail, 0x07064b50);
    put32(tail, 0);
    put64(tail, record);
    put32(tail, 1);
  }
  put32(tail, 0x06054b50);
  put16(tail, 0);
  put16(tail, 0);
  // In ZIP64 mode every field here holds its all-ones value, which sends readers to the ZIP64
  // record. Otherwise counts above 0xFFFF are cut to 16 bits.
  put16(tail, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put16(tail, zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
  put32(tail, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory.size()));
  put32(tail, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_offset));
  put16(tail, 0);
  std::ofstream(path, std::ios::binary) << body << directory << tail;
}

}  // namespace archive::zip::testing
