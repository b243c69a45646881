#pragma once
// Reads RIFF/WAVE files: plain PCM (format tag 1) with 8, 16, 24 or 32-bit
// integer samples, IEEE float (tag 3) with 32 or 64-bit samples, and
// WAVE_FORMAT_EXTENSIBLE (tag 0xFFFE) with the PCM or IEEE-float sub-format.
//
// Promises:
// - open() checks the header and never trusts a size field beyond the file:
//   chunks with odd sizes are followed by their pad byte; a data chunk whose
//   size is 0 while the RIFF size is 0 too (a file still being recorded), or
//   whose size runs past the end of the file, is read up to the end of the
//   file. A data size of 0 in a finished header (RIFF size not 0) means an
//   empty recording.
// - Only whole sample frames are read: a file cut off in the middle of a
//   frame yields the frames before the cut, so every channel gets the same
//   number of samples.
// - Samples of all channels come interleaved, in file order.
// - The whole-file reads and the block reads give the same samples; a block read
//   reads only its own part of the file, so a long recording can be read piece by
//   piece, again and again.
// - Integer samples are returned as their own values, not rescaled: 8-bit
//   files (unsigned on disk) give -128..127, 24-bit files give
//   -8,388,608..8,388,607. An extensible file whose valid bits are fewer than
//   its container's gives the valid bits' value (the container value shifted
//   right).
// - Every failure is a message naming what is wrong, e.g.
//   "cannot open /x.wav: No such file or directory" or
//   "not a WAVE file (no RIFF/WAVE header)".

#include "common/result.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace common::wav {

enum class SampleFormat { integer, floating };

// The format as the file declares it.
struct WavFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  // Significant bits of one sample (the valid bits of an extensible file).
  std::uint16_t bits_per_sample = 0;
  SampleFormat sample_format = SampleFormat::integer;
};

// "Float" or "Int".
const char* sample_format_name(SampleFormat format);

class WavReader {
 public:
  static Result<WavReader> open(const std::string& path);

  const WavFormat& format() const { return format_; }
  // Samples of all channels together (frames x channels).
  std::uint64_t sample_count() const { return frame_count_ * format_.channels; }

  // All samples as signed 16-bit values. Integer files of up to 16 bits only;
  // wider integer files and float files fail.
  Result<std::vector<std::int16_t>> read_i16();
  // All samples as signed 32-bit values. Integer files of any width; float
  // files fail.
  Result<std::vector<std::int32_t>> read_i32();
  // All samples as 32-bit floats. Float files only (64-bit samples are rounded
  // to the nearest 32-bit float); integer files fail.
  Result<std::vector<float>> read_f32();

  // The samples from sample `first` on into `out`, converted as the whole-file
  // reads above do (with their format checks): as many as fit, fewer only at the
  // end of the data; gives the count read. `first` and out.size() are whole frames.
  Result<std::size_t> read_i16(std::uint64_t first, std::span<std::int16_t> out);
  Result<std::size_t> read_i32(std::uint64_t first, std::span<std::int32_t> out);
  Result<std::size_t> read_f32(std::uint64_t first, std::span<float> out);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  WavReader() = default;
  // Calls decode(raw, n, at) for consecutive raw pieces of samples [first, first + count):
  // n whole frames' samples, the first of them the at-th of the read. With `in_place`,
  // the bytes are read there instead, sample at after sample at - 1, and decode is not called.
  template <typename Decode>
  Result<std::size_t> read_samples(std::uint64_t first, std::size_t count, Decode decode,
                                   unsigned char* in_place = nullptr);
  template <typename T>
  Result<std::vector<T>> read_all(Result<std::size_t> (WavReader::*read)(std::uint64_t, std::span<T>));

  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string path_;
  WavFormat format_;
  std::uint16_t container_bytes_ = 0;
  std::uint64_t data_offset_ = 0;
  std::uint64_t frame_count_ = 0;
  std::vector<unsigned char> scratch_;  // raw bytes of one piece
};

}  // namespace common::wav
