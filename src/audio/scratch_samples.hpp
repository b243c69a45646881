#pragma once
// Float samples kept on disk for the length of one transcription: a file without a
// name in a folder of the caller's choosing (or one unlinked at once where the file
// system cannot make such files), so nothing is left behind, whatever ends the process.
// Appends go on at the end; reads take any place. Every failure names the folder and
// the cause, a full disk included.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"

namespace velmora_lib::audio {

class ScratchSamples {
 public:
  // Makes the folder where it is missing.
  static common::Result<ScratchSamples> create(const std::string& folder);

  ScratchSamples(ScratchSamples&& other) noexcept;
  ScratchSamples& operator=(ScratchSamples&& other) noexcept;
  ScratchSamples(const ScratchSamples&) = delete;
  ScratchSamples& operator=(const ScratchSamples&) = delete;
  ~ScratchSamples();

  std::size_t size() const { return size_; }
  common::Status append(std::span<const float> samples);
  // Back to no samples, the room given back.
  common::Status clear();
  // The samples [first, first + out.size()); fails past the end.
  common::Status read(std::size_t first, std::span<float> out) const;

 private:
  ScratchSamples(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}
  common::Status failure(const std::string& step, int error) const;

  int fd_ = -1;
  std::string folder_;
  std::size_t size_ = 0;
};

}  // namespace velmora_lib::audio
