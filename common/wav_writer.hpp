#pragma once
// WAV writers for Velmora's two file formats.
//
// FloatWavWriter: the recording format, RIFF/WAVE with the 68-byte extensible
// header (WAVE_FORMAT_EXTENSIBLE, IEEE-float sub-format), 32-bit float samples,
// 48,000 Hz mono unless told otherwise.
// Pcm16WavWriter: the merged-recording format, the 44-byte plain PCM header,
// signed 16-bit samples, 48,000 Hz mono unless told otherwise.
//
// Both promise:
// - create() creates or truncates the file (permission bits 0666 before the
//   umask) and writes the header to it, with sizes that describe no samples,
//   so a file left by a crash at any moment reads; samples then go through an
//   8,192-byte write buffer and reach the file in blocks of 8,192 as it fills.
// - Each time the buffer reaches the file, the header's two size fields on disk
//   are set to describe the samples there, so a file left by a killed process
//   reads in full; finalize() then writes the final sizes as below.
// - flush() writes out the buffer and sets the sizes on disk to describe it.
// - finalize(), in this order: write out the buffer, seek to offset 4 and write
//   the RIFF size, write out the buffer, seek to the data size field and write
//   it, write out the buffer, close. The file is closed even when a step fails;
//   the first failure is returned. A writer is finalised at most once.
// - When the buffer cannot be written out at finalisation (a full disk), its
//   bytes are dropped and the sizes describe the samples that reached the
//   file; finish() tells how many sample bytes were lost that way.
// - Dropping a writer that was not finalised runs the same steps and ignores
//   their errors, so the file still gets a correct header where the disk allows.
// - A write that would take the data past what the 32-bit size fields can
//   describe (about 4 GiB) is refused as a whole, before anything is buffered.
// - Messages are the cause's text only (the operating system's message for file
//   errors); callers put their step's name in front.

#include "common/buffered_file.hpp"
#include "common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace common::wav {

inline constexpr std::uint32_t kRecordingSampleRate = 48000;
inline constexpr std::size_t kWriteBufferBytes = 8192;
// Why a write past what the size fields can describe is refused.
inline constexpr const char* kSizeLimitMessage = "recording would exceed the 4 GiB size limit of the WAV header";

// What finish() made of a file: the sample bytes taken but lost because the
// disk refused them, and why.
struct FinalizeOutcome {
  std::uint32_t lost_bytes = 0;
  std::string cause;
};

namespace detail {
// The header-and-sizes bookkeeping the two formats share.
class SizedWavFile {
 public:
  SizedWavFile(BufferedFile file, std::uint32_t header_bytes, std::uint32_t block_bytes);
  SizedWavFile(SizedWavFile&&) noexcept = default;
  SizedWavFile& operator=(SizedWavFile&&) = delete;
  ~SizedWavFile();

  Status write_samples(const unsigned char* bytes, std::size_t size, std::size_t sample_bytes);
  Status flush();
  Result<FinalizeOutcome> finish();
  Status finalize();
  std::uint32_t data_bytes() const { return data_bytes_; }
  std::uint64_t room() const;
  bool finalized() const { return finalized_; }

 private:
  Status describe_data_on_disk();
  std::uint32_t data_bytes_on_disk() const;

  BufferedFile file_;
  std::uint32_t header_bytes_;
  std::uint32_t block_bytes_;
  std::uint32_t data_bytes_ = 0;
  std::uint32_t described_bytes_ = 0;  // data size the header on disk states
  bool finalized_ = false;
};
}  // namespace detail

class FloatWavWriter {
 public:
  static constexpr std::uint32_t kHeaderBytes = 68;

  static Result<FloatWavWriter> create(const std::string& path, std::uint32_t sample_rate = kRecordingSampleRate,
                                       std::uint16_t channels = 1);

  // Appends samples given as little-endian IEEE-754 floats, 4 bytes each,
  // exactly as they are; a trailing group of 1 to 3 bytes is ignored. On a
  // failure the samples taken before it stay in the writer.
  Status write_sample_bytes(std::span<const unsigned char> bytes);
  Status write_samples(std::span<const float> samples);
  Status flush() { return file_.flush(); }
  Status finalize() { return file_.finalize(); }
  // finalize(), with a buffer the disk refused counted as lost rather than failed.
  Result<FinalizeOutcome> finish() { return file_.finish(); }

  std::uint32_t data_bytes() const { return file_.data_bytes(); }
  // Sample bytes the size fields can still describe.
  std::uint64_t room() const { return file_.room(); }
  bool finalized() const { return file_.finalized(); }

 private:
  explicit FloatWavWriter(detail::SizedWavFile file) : file_(std::move(file)) {}
  detail::SizedWavFile file_;
};

class Pcm16WavWriter {
 public:
  static constexpr std::uint32_t kHeaderBytes = 44;

  static Result<Pcm16WavWriter> create(const std::string& path, std::uint32_t sample_rate = kRecordingSampleRate,
                                       std::uint16_t channels = 1);

  Status write_sample(std::int16_t sample) { return write_samples(std::span<const std::int16_t>(&sample, 1)); }
  Status write_samples(std::span<const std::int16_t> samples);
  Status finalize() { return file_.finalize(); }

  std::uint32_t data_bytes() const { return file_.data_bytes(); }
  bool finalized() const { return file_.finalized(); }

 private:
  explicit Pcm16WavWriter(detail::SizedWavFile file) : file_(std::move(file)) {}
  detail::SizedWavFile file_;
};

}  // namespace common::wav
