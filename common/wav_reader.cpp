/*
 * Reads WAVE files. open walks the RIFF chunks, parses the fmt chunk into a WavFormat and a
 * container byte size, and records where the data chunk starts and how many whole frames it holds.
 * The ranged readers seek to a sample index and read raw bytes in blocks of whole frames. They
 * decode those bytes into the caller's span through scratch_, or read them straight into the span
 * for 32-bit floats on a little-endian machine. read_all first checks the format with an empty
 * read, then sizes one vector for every sample.
 */
#include "common/wav_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace common::wav {
namespace {

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// Bytes 2..15 shared by the PCM and IEEE-float sub-format GUIDs.
constexpr std::array<unsigned char, 14> kGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Bytes decoded per read block; a multiple of every frame size is taken from it.
constexpr std::size_t kReadBlock = 1 << 16;

// Fields are assembled byte by byte from little-endian order, so these give the same value on any
// host byte order.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string os_error() { return std::strerror(errno); }

struct FmtChunk {
  WavFormat format;
  std::uint16_t container_bytes = 0;
};

// Reads the fixed 16-byte layout: tag at 0, channels at 2, sample rate at 4, block alignment at
// 12, container bits at 14. The extensible layout adds valid bits at 18 and a sub-format code at
// 24. Once matched to PCM or float, that code replaces the tag for every later check.
Result<FmtChunk> parse_fmt(const unsigned char* p, std::uint32_t size) {
  if (size < 16) return fail("fmt chunk too short (" + std::to_string(size) + " bytes)");
  std::uint16_t tag = le16(p);
  FmtChunk out;
  out.format.channels = le16(p + 2);
  out.format.sample_rate = le32(p + 4);
  std::uint16_t block_align = le16(p + 12);
  std::uint16_t container_bits = le16(p + 14);
  std::uint16_t valid_bits = container_bits;
  if (tag == kTagExtensible) {
    if (size < 40) return fail("extensible fmt chunk too short (" + std::to_string(size) + " bytes)");
    // A valid-bits field of 0 leaves valid bits equal to the container size.
    if (le16(p + 18) != 0) valid_bits = le16(p + 18);
    std::uint16_t sub = le16(p + 24);
    if (std::memcmp(p + 26, kGuidTail.data(), kGuidTail.size()) != 0 || (sub != kTagPcm && sub != kTagFloat))
      return fail("unsupported extensible sub-format");
    tag = sub;
    if (container_bits % 8 != 0)
      return fail("container of " + std::to_string(container_bits) + " bits is not whole bytes");
  } else if (tag != kTagPcm && tag != kTagFloat) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(tag));
    return fail(std::string("unsupported format tag ") + hex);
  }
  // E.g. extensible 24 valid bits in a 32-bit container give container_bytes 4 and bits_per_sample
  // 24; plain PCM of 12 bits rounds up to 2 bytes.
  out.container_bytes = static_cast<std::uint16_t>((container_bits + 7) / 8);
  out.format.bits_per_sample = valid_bits;
  out.format.sample_format = tag == kTagFloat ? SampleFormat::floating : SampleFormat::integer;

  if (out.format.channels == 0) return fail("channel count is 0");
  if (out.format.sample_rate == 0) return fail("sample rate is 0");
  if (valid_bits == 0 || valid_bits > container_bits)
    return fail("invalid bits per sample " + std::to_string(valid_bits));
  if (tag == kTagPcm && out.container_bytes > 4)
    return fail("integer samples of " + std::to_string(container_bits) + " bits are not supported");
  if (tag == kTagFloat && !((container_bits == 32 || container_bits == 64) && valid_bits == container_bits))
    return fail("float samples of " + std::to_string(valid_bits) + " bits are not supported");
  // The frame size must equal block_align, e.g. 2 channels of 3 bytes need 6, since every later
  // length divides by it.
  if (block_align != out.format.channels * out.container_bytes)
    return fail("block alignment " + std::to_string(block_align) + " does not match " +
                std::to_string(out.format.channels) + " channels of " + std::to_string(out.container_bytes) + " bytes");
  return out;
}

// Sign-extends the container, then shifts so the valid bits land low; e.g. 20 valid bits in 3
// bytes shift right by 4, giving -524288 to 524287.
std::int32_t decode_integer(const unsigned char* p, std::uint16_t bytes, std::uint16_t valid_bits) {
  std::int32_t value = 0;
  switch (bytes) {
    case 1:
      value = static_cast<std::int32_t>(p[0]) - 128;  // 8-bit WAV samples are unsigned
      break;
    case 2:
      value = static_cast<std::int16_t>(le16(p));
      break;
    case 3: {
      std::uint32_t raw = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16);
      // Moving bit 23 to the top and shifting back arithmetically fills the upper byte with the
      // sign.
      value = static_cast<std::int32_t>(raw << 8) >> 8;
      break;
    }
    default:
      value = static_cast<std::int32_t>(le32(p));
      break;
  }
  return value >> (bytes * 8 - valid_bits);
}

// The bits are reinterpreted as a float or double; 64-bit samples are then narrowed to float.
float decode_float(const unsigned char* p, std::uint16_t bytes) {
  if (bytes == 4) {
    std::uint32_t bits = le32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  std::uint64_t bits = static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return static_cast<float>(d);
}

}  // namespace

// Any format other than floating prints as "Int".
const char* sample_format_name(SampleFormat format) { return format == SampleFormat::floating ? "Float" : "Int"; }

Result<WavReader> WavReader::open(const std::string& path) {
  WavReader reader;
  reader.path_ = path;
  reader.file_.reset(std::fopen(path.c_str(), "rb"));
  std::FILE* f = reader.file_.get();
  if (!f) return fail("cannot open " + path + ": " + os_error());
  // The file size later bounds the data length when the data chunk's size field is 0 or too large.
  if (std::fseek(f, 0, SEEK_END) != 0) return fail("cannot seek in " + path + ": " + os_error());
  long end = std::ftell(f);
  if (end < 0) return fail("cannot seek in " + path + ": " + os_error());
  const auto file_size = static_cast<std::uint64_t>(end);
  std::rewind(f);

  unsigned char head[12];
  if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return fail("not a WAVE file (no RIFF/WAVE header)");
  const std::uint32_t riff_size = le32(head + 4);

  bool have_fmt = false;
  // Each chunk is an 8-byte header (four-letter id, 32-bit size) followed by its body, padded to
  // an even length.
  std::uint64_t pos = 12;
  while (true) {
    unsigned char chunk[8];
    // Running out of chunks fails with whichever of fmt or data was not reached.
    if (std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0 || std::fread(chunk, 1, 8, f) != 8)
      return fail(have_fmt ? "no data chunk" : "no fmt chunk");
    const std::uint32_t size = le32(chunk + 4);
    const std::uint64_t body = pos + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char fmt[40] = {};
      // At most 40 bytes, the extensible layout's length, are read, but parse_fmt gets the
      // declared size to choose and check the layout.
      const std::size_t want = size < sizeof fmt ? size : sizeof fmt;
      if (std::fread(fmt, 1, want, f) != want) return fail("truncated fmt chunk");
      auto parsed = parse_fmt(fmt, size);
      if (!parsed) return parsed.failure();
      reader.format_ = parsed->format;
      reader.container_bytes_ = parsed->container_bytes;
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return fail("data chunk before fmt chunk");
      const std::uint64_t available = file_size - body;
      std::uint64_t length = size;
      // A declared size beyond the file, or a zero data size with a zero RIFF size, runs to the
      // end of file; e.g. a declared 4000 with 1000 bytes left counts as 1000.
      if ((size == 0 && riff_size == 0) || size > available) length = available;
      reader.data_offset_ = body;
      // A partial last frame is dropped: 1001 bytes of stereo 16-bit data give 250 frames.
      reader.frame_count_ = length / (reader.container_bytes_ * reader.format_.channels);
      return reader;
    }
    // Skips the body and its pad byte; a 7-byte chunk at 12 puts the next header at 12 + 8 + 7 + 1
    // = 28.
    pos = body + size + (size & 1u);
  }
}

// Reads up to count interleaved samples from sample index first, and returns how many it
// delivered. Without in_place, each block goes through scratch_, and decode(raw, n, at) writes n
// samples at output index at. With in_place, the bytes land directly in the output and decode is
// not called.
template <typename Decode>
Result<std::size_t> WavReader::read_samples(std::uint64_t first, std::size_t count, Decode decode,
                                            unsigned char* in_place) {
  const std::uint64_t total = sample_count();
  // A start at or past the end is not an error; it delivers 0 samples.
  if (first >= total) return std::size_t{0};
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, total - first));
  // E.g. 5 samples asked of stereo data become 4, so no read ends inside a frame.
  count -= count % format_.channels;
  const std::size_t frame = static_cast<std::size_t>(container_bytes_) * format_.channels;
  if (std::fseek(file_.get(), static_cast<long>(data_offset_ + first * container_bytes_), SEEK_SET) != 0)
    return fail("cannot seek in " + path_ + ": " + os_error());
  // Whole frames per piece, at least one (a frame of many channels exceeds a block).
  const std::size_t piece = std::max(kReadBlock / frame, std::size_t{1}) * frame;
  std::vector<unsigned char>& bytes = scratch_;
  // scratch_ holds one piece, or less when the whole request is smaller, and is reused across
  // calls.
  if (in_place == nullptr) bytes.resize(std::min(piece, count * container_bytes_));
  std::size_t done = 0;
  while (done < count) {
    const std::size_t want = std::min(in_place ? piece : bytes.size(), (count - done) * container_bytes_);
    unsigned char* into = in_place ? in_place + done * container_bytes_ : bytes.data();
    const std::size_t got = std::fread(into, 1, want, file_.get());
    // got counts bytes and whole counts samples of complete frames; e.g. 10 bytes of 4-byte stereo
    // 16-bit frames give 4 samples.
    const std::size_t whole = got / frame * frame / container_bytes_;
    if (in_place == nullptr) decode(bytes.data(), whole, done);
    done += whole;
    // A short read ends the loop; only a stream error fails, and end of file returns the count so
    // far.
    if (got < want) {
      if (std::ferror(file_.get())) return fail("cannot read " + path_ + ": " + os_error());
      break;  // the file shrank since open: keep the whole frames read
    }
  }
  return done;
}

template <typename T>
Result<std::vector<T>> WavReader::read_all(Result<std::size_t> (WavReader::*read)(std::uint64_t, std::span<T>)) {
  // The format checks come first, before the whole file's room is taken.
  if (auto checked = (this->*read)(0, {}); !checked) return checked.failure();
  // Sized from the sample count open found; the resize below shrinks it when fewer samples could
  // be read.
  std::vector<T> out(static_cast<std::size_t>(sample_count()));
  auto got = (this->*read)(0, out);
  if (!got) return got.failure();
  out.resize(*got);
  return out;
}

// Rejects float data and more than 16 valid bits, so each decoded value fits int16_t.
Result<std::size_t> WavReader::read_i16(std::uint64_t first, std::span<std::int16_t> out) {
  if (format_.sample_format != SampleFormat::integer) return fail("cannot read float samples as integers");
  if (format_.bits_per_sample > 16)
    return fail("samples of " + std::to_string(format_.bits_per_sample) + " bits do not fit 16-bit integers");
  // The decoder copies n samples from the scratch block into out from index at.
  return read_samples(first, out.size(), [&](const unsigned char* raw, std::size_t n, std::size_t at) {
    for (std::size_t i = 0; i < n; ++i)
      out[at + i] = static_cast<std::int16_t>(
          decode_integer(raw + i * container_bytes_, container_bytes_, format_.bits_per_sample));
  });
}

// Any accepted integer width fits, since valid bits never exceed a container of at most 4 bytes.
Result<std::size_t> WavReader::read_i32(std::uint64_t first, std::span<std::int32_t> out) {
  if (format_.sample_format != SampleFormat::integer) return fail("cannot read float samples as integers");
  return read_samples(first, out.size(), [&](const unsigned char* raw, std::size_t n, std::size_t at) {
    for (std::size_t i = 0; i < n; ++i)
      out[at + i] = decode_integer(raw + i * container_bytes_, container_bytes_, format_.bits_per_sample);
  });
}

Result<std::size_t> WavReader::read_f32(std::uint64_t first, std::span<float> out) {
  if (format_.sample_format != SampleFormat::floating) return fail("cannot read integer samples as floats");
  const auto decode = [&](const unsigned char* raw, std::size_t n, std::size_t at) {
    for (std::size_t i = 0; i < n; ++i) out[at + i] = decode_float(raw + i * container_bytes_, container_bytes_);
  };
  // 32-bit floats on a little-endian machine are the file's bytes as they stand.
  if (container_bytes_ == 4 && std::endian::native == std::endian::little)
    return read_samples(first, out.size(), decode, reinterpret_cast<unsigned char*>(out.data()));
  // Other float layouts, 64-bit included, go through scratch_ and decode_float.
  return read_samples(first, out.size(), decode);
}

// Each whole-file reader hands its ranged overload to read_all.
Result<std::vector<std::int16_t>> WavReader::read_i16() { return read_all<std::int16_t>(&WavReader::read_i16); }
Result<std::vector<std::int32_t>> WavReader::read_i32() { return read_all<std::int32_t>(&WavReader::read_i32); }
Result<std::vector<float>> WavReader::read_f32() { return read_all<float>(&WavReader::read_f32); }

}  // namespace common::wav
