#pragma once
// Builds WAV files byte by byte for the tests that read them (any format, broken
// headers included), and reads files back whole.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace wav_test {

using Bytes = std::vector<unsigned char>;

inline void add16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void add32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void add_text(Bytes& b, const char* four) { b.insert(b.end(), four, four + 4); }
inline void add(Bytes& b, std::initializer_list<unsigned char> bytes) { b.insert(b.end(), bytes); }

struct Fmt {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 48000;
  std::uint16_t bits = 16;
  std::int32_t block_align = -1;  // -1: computed
  std::uint16_t valid_bits = 0;   // extensible only
  std::uint16_t sub_format = 1;   // extensible only
  std::uint32_t channel_mask = 1; // extensible only
};

inline Bytes fmt_chunk(const Fmt& f) {
  Bytes b;
  add_text(b, "fmt ");
  add32(b, f.tag == 0xFFFE ? 40 : 16);
  auto block = static_cast<std::uint16_t>(f.block_align >= 0 ? f.block_align : f.channels * ((f.bits + 7) / 8));
  add16(b, f.tag);
  add16(b, f.channels);
  add32(b, f.rate);
  add32(b, f.rate * block);
  add16(b, block);
  add16(b, f.bits);
  if (f.tag == 0xFFFE) {
    add16(b, 22);
    add16(b, f.valid_bits);
    add32(b, f.channel_mask);
    add16(b, f.sub_format);
    add(b, {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  }
  return b;
}

// RIFF/WAVE around the given chunks; riff_size -1 means the true size.
inline Bytes riff(const std::vector<Bytes>& chunks, std::int64_t riff_size = -1) {
  Bytes body;
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b;
  add_text(b, "RIFF");
  add32(b, static_cast<std::uint32_t>(riff_size >= 0 ? riff_size : static_cast<std::int64_t>(body.size()) + 4));
  add_text(b, "WAVE");
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A data chunk; declared_size -1 means the true size.
inline Bytes data_chunk(const Bytes& samples, std::int64_t declared_size = -1) {
  Bytes b;
  add_text(b, "data");
  add32(b, static_cast<std::uint32_t>(declared_size >= 0 ? declared_size : static_cast<std::int64_t>(samples.size())));
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

// Integer samples little-endian, the low `width` bytes of each value (8-bit ones
// are unsigned on disk: the caller adds the offset).
inline Bytes int_samples(std::span<const std::int32_t> values, unsigned width) {
  Bytes b;
  b.reserve(values.size() * width);
  for (std::int32_t v : values)
    for (unsigned i = 0; i < width; ++i) b.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(v) >> (8 * i)));
  return b;
}

// A whole file: the format chunk, then the samples' data chunk.
inline Bytes wav_file(const Fmt& f, const Bytes& samples) { return riff({fmt_chunk(f), data_chunk(samples)}); }

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace wav_test
