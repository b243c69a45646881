/*
 * Puts each supported compression library behind the Decompressor interface so that one zip entry
 * can be decoded in pieces. Each run call gets whatever input and output room the caller has and
 * reports the bytes consumed and produced, and whether the stream has ended. make_decompressor
 * picks the class from the method number. Each decoder keeps its library state between calls, so
 * one object serves one entry, fed in order. A decoder that fails to start reports that failure on
 * every run instead of at construction.
 */
#include "archive/zip/decompressor.hpp"

#include "archive/zip/deflate64.hpp"
#include "archive/zip/ppmd.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace archive::zip::detail {
namespace {

class Stored final : public Decompressor {
 public:
  common::Result<Chunk> run(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size,
                            bool input_ends) override {
    // Copies as much as both buffers allow; finished is set only when the final input has been
    // copied whole, so a small output buffer just needs more calls.
    const std::size_t n = std::min(in_size, out_size);
    std::memcpy(out, in, n);
    return Chunk{n, n, input_ends && n == in_size};
  }
};

class Inflate final : public Decompressor {
 public:
  // A negative window size makes zlib read raw Deflate, with no zlib header or checksum, which is
  // the form zip method 8 stores.
  Inflate() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~Inflate() override { inflateEnd(&stream_); }
  common::Result<Chunk> run(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size,
                            bool input_ends) override {
    if (!ok_) return common::fail("Deflate decoder could not start");
    stream_.next_in = const_cast<unsigned char*>(in);
    stream_.avail_in = static_cast<uInt>(in_size);
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(out_size);
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    const Chunk chunk{in_size - stream_.avail_in, out_size - stream_.avail_out, rc == Z_STREAM_END};
    if (rc == Z_STREAM_END || rc == Z_OK) return chunk;
    // Z_BUF_ERROR only means no progress was possible. It counts as a failure only when the input
    // is over, all of it was taken and nothing came out; otherwise more input or output room can
    // still let the stream go on.
    if (rc == Z_BUF_ERROR && !(input_ends && stream_.avail_in == 0 && chunk.produced == 0)) return chunk;
    if (rc == Z_BUF_ERROR) return common::fail("Deflate stream ended early");
    return common::fail(std::string("corrupt Deflate stream: ") + (stream_.msg ? stream_.msg : "invalid data"));
  }

 private:
  z_stream stream_{};
  // Set only by the constructor, so a failed init is reported by run rather than thrown.
  bool ok_;
};

class Bunzip final : public Decompressor {
 public:
  // Verbosity 0 and small 0: no diagnostic output and the normal, not the reduced-memory, decoding
  // algorithm.
  Bunzip() { ok_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK; }
  ~Bunzip() override { BZ2_bzDecompressEnd(&stream_); }
  common::Result<Chunk> run(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size,
                            bool input_ends) override {
    if (!ok_) return common::fail("bzip2 decoder could not start");
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    stream_.avail_in = static_cast<unsigned>(in_size);
    stream_.next_out = reinterpret_cast<char*>(out);
    stream_.avail_out = static_cast<unsigned>(out_size);
    const int rc = BZ2_bzDecompress(&stream_);
    const Chunk chunk{in_size - stream_.avail_in, out_size - stream_.avail_out, rc == BZ_STREAM_END};
    if (rc != BZ_OK && rc != BZ_STREAM_END)
      return common::fail("corrupt bzip2 stream (error " + std::to_string(rc) + ")");
    // A call that is not finished, with the last input fully taken and no output, can never make
    // progress, so the stream is truncated.
    if (!chunk.finished && input_ends && stream_.avail_in == 0 && chunk.produced == 0)
      return common::fail("bzip2 stream ended early");
    return chunk;
  }

 private:
  bz_stream stream_{};
  bool ok_;
};

// Enough for a 256 MiB dictionary, the largest that real archives use, and
// the decoder's own tables; a header asking for more is refused, not allocated.
constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{264} << 20;

// For a limit error, lzma_memusage gives the amount the stream asked for, shown in MiB by shifting
// the byte count right by 20.
std::string lzma_failure(lzma_ret rc, const lzma_stream& stream, std::string otherwise) {
  if (rc == LZMA_MEMLIMIT_ERROR)
    return "LZMA stream needs " + std::to_string(lzma_memusage(&stream) >> 20) +
           " MiB of memory, more than the limit of " + std::to_string(kLzmaMemoryLimit >> 20) + " MiB";
  if (rc == LZMA_MEM_ERROR) return "out of memory for the LZMA decoder";
  return otherwise;
}

// The zip form of LZMA: a 4-byte header (version, properties size), the
// 5 property bytes, then the raw stream. It is fed to liblzma's .lzma decoder
// behind a made-up 13-byte header carrying the properties and the size.
class Unlzma final : public Decompressor {
 public:
  // With an end marker, the size is written as all ones, which the .lzma format reads as unknown,
  // so decoding stops at the marker instead of at a byte count.
  Unlzma(std::uint64_t size, bool end_marker) : size_(end_marker ? UINT64_MAX : size) {
    ok_ = lzma_alone_decoder(&stream_, kLzmaMemoryLimit) == LZMA_OK;
  }
  ~Unlzma() override { lzma_end(&stream_); }
  common::Result<Chunk> run(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size,
                            bool input_ends) override {
    if (!ok_) return common::fail("LZMA decoder could not start");
    std::size_t taken = 0;
    while (header_fill_ < 9 && taken < in_size) header_[header_fill_++] = in[taken++];
    if (header_fill_ < 9) {
      if (input_ends) return common::fail("LZMA header too short");
      return Chunk{taken, 0, false};
    }
    if (!header_sent_) {
      // Bytes 2 and 3 are the little-endian properties size, which must be 5.
      if (header_[2] != 5 || header_[3] != 0) return common::fail("unsupported LZMA properties size");
      unsigned char alone[13];
      std::memcpy(alone, header_ + 4, 5);
      // Writes the size in little-endian order after the 5 property bytes; for example, 1000
      // becomes E8 03 00 00 00 00 00 00.
      for (int i = 0; i < 8; ++i) alone[5 + i] = static_cast<unsigned char>(size_ >> (8 * i));
      stream_.next_in = alone;
      stream_.avail_in = sizeof alone;
      stream_.next_out = out;
      stream_.avail_out = out_size;
      // The 13 header bytes alone must be taken in full with LZMA_OK. They produce no output, and
      // out is passed only so that lzma_code has valid buffers.
      if (const auto rc = lzma_code(&stream_, LZMA_RUN); rc != LZMA_OK || stream_.avail_in != 0)
        return common::fail(lzma_failure(rc, stream_, "invalid LZMA header"));
      header_sent_ = true;
    }
    stream_.next_in = in + taken;
    stream_.avail_in = in_size - taken;
    stream_.next_out = out;
    stream_.avail_out = out_size;
    // LZMA_FINISH on the last input makes a stream that stops short come back as LZMA_BUF_ERROR
    // instead of waiting for more.
    const auto rc = lzma_code(&stream_, input_ends ? LZMA_FINISH : LZMA_RUN);
    const Chunk chunk{in_size - stream_.avail_in, out_size - stream_.avail_out, rc == LZMA_STREAM_END};
    if (rc == LZMA_OK || rc == LZMA_STREAM_END) return chunk;
    if (rc == LZMA_BUF_ERROR) return common::fail("LZMA stream ended early");
    return common::fail(
        lzma_failure(rc, stream_, "corrupt LZMA stream (error " + std::to_string(static_cast<int>(rc)) + ")"));
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::uint64_t size_;
  unsigned char header_[9] = {};
  std::size_t header_fill_ = 0;
  bool header_sent_ = false;
  bool ok_;
};

class Unzstd final : public Decompressor {
 public:
  Unzstd() : context_(ZSTD_createDCtx()) {}
  ~Unzstd() override { ZSTD_freeDCtx(context_); }
  common::Result<Chunk> run(const unsigned char* in, std::size_t in_size, unsigned char* out, std::size_t out_size,
                            bool input_ends) override {
    if (context_ == nullptr) return common::fail("Zstandard decoder could not start");
    // An empty final call after a finished frame reports the end without calling into the library.
    if (in_size == 0 && input_ends) {
      if (frame_done_) return Chunk{0, 0, true};
    }
    ZSTD_inBuffer input{in, in_size, 0};
    ZSTD_outBuffer output{out, out_size, 0};
    const std::size_t rc = ZSTD_decompressStream(context_, &output, &input);
    if (ZSTD_isError(rc)) return common::fail(std::string("corrupt Zstandard stream: ") + ZSTD_getErrorName(rc));
    // A frame ended (rc 0); more frames may follow in the same entry.
    frame_done_ = rc == 0;
    // Finished needs a frame boundary, the last input and all of it taken, so frames after the
    // first are still decoded.
    return Chunk{input.pos, output.pos, frame_done_ && input_ends && input.pos == in_size};
  }

 private:
  ZSTD_DCtx* context_;
  bool frame_done_ = false;
};

}  // namespace

// Methods 20 and 93 both give Zstandard; an unknown number gives a failure, never a null decoder.
common::Result<std::unique_ptr<Decompressor>> make_decompressor(std::uint16_t method, std::uint64_t uncompressed_size,
                                                                bool end_marker) {
  switch (method) {
    case 0:
      return std::unique_ptr<Decompressor>(std::make_unique<Stored>());
    case 8:
      return std::unique_ptr<Decompressor>(std::make_unique<Inflate>());
    case 12:
      return std::unique_ptr<Decompressor>(std::make_unique<Bunzip>());
    case 14:
      return std::unique_ptr<Decompressor>(std::make_unique<Unlzma>(uncompressed_size, end_marker));
    case 20:
    case 93:
      return std::unique_ptr<Decompressor>(std::make_unique<Unzstd>());
    case 9:
      return make_deflate64_decoder();
    case 98:
      return make_ppmd_decoder();
    default:
      return common::fail("unsupported compression method " + std::to_string(method));
  }
}

}  // namespace archive::zip::detail
