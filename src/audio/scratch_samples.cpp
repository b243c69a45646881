/*
 * Keeps float samples in a file opened in the caller's folder. The file is made nameless with
 * O_TMPFILE where the file system supports it; otherwise mkostemp creates it and it is unlinked at
 * once. create makes the folder and the file, append writes at the end counted by size_, read
 * takes any range with pread, and clear truncates. Moves hand over the descriptor and leave -1
 * behind, so only one owner closes it.
 */
#include "src/audio/scratch_samples.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace velmora_lib::audio {
namespace {

// A file no other process can reach: nameless where the file system allows it.
int open_nameless(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only the errors meaning O_TMPFILE is unsupported fall back to a named file; any other failure
  // returns -1 with errno kept for create's message.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = folder + "/.resampled-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  // Once unlinked, the open descriptor is the only way to reach the file.
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

}  // namespace

common::Result<ScratchSamples> ScratchSamples::create(const std::string& folder) {
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return common::fail("cannot keep the resampled samples in " + folder + ": " + made.message());
  const int fd = open_nameless(folder);
  if (fd < 0) return common::fail("cannot keep the resampled samples in " + folder + ": " + std::strerror(errno));
  return ScratchSamples(fd, folder);
}

ScratchSamples::ScratchSamples(ScratchSamples&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)), size_(std::exchange(other.size_, 0)) {}

ScratchSamples& ScratchSamples::operator=(ScratchSamples&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    folder_ = std::move(other.folder_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ScratchSamples::~ScratchSamples() {
  if (fd_ >= 0) ::close(fd_);
}

common::Status ScratchSamples::failure(const std::string& step, int error) const {
  return common::fail(step + " the resampled samples in " + folder_ + ": " + std::strerror(error));
}

common::Status ScratchSamples::append(std::span<const float> samples) {
  const auto* bytes = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size_bytes();
  // Byte offset of the end: with 1,000 samples held, writing starts at byte 4,000.
  auto at = static_cast<off_t>(size_ * sizeof(float));
  while (left > 0) {
    const ssize_t put = ::pwrite(fd_, bytes, left, at);
    // pwrite may write less than asked; the loop goes on from where it stopped and retries after
    // EINTR.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return failure("cannot write", errno);
    // A write of zero bytes is reported as a full disk.
    if (put == 0) return failure("cannot write", ENOSPC);
    bytes += put;
    left -= static_cast<std::size_t>(put);
    at += put;
  }
  // size_ grows only once every byte is written, so a failed append leaves the count unchanged.
  size_ += samples.size();
  return {};
}

common::Status ScratchSamples::clear() {
  if (::ftruncate(fd_, 0) != 0) return failure("cannot clear", errno);
  size_ = 0;
  return {};
}

common::Status ScratchSamples::read(std::size_t first, std::span<float> out) const {
  // The check uses subtraction, so first + out.size() cannot overflow.
  if (first > size_ || out.size() > size_ - first) return failure("cannot read", ERANGE);
  auto* bytes = reinterpret_cast<char*>(out.data());
  std::size_t left = out.size_bytes();
  auto at = static_cast<off_t>(first * sizeof(float));
  while (left > 0) {
    const ssize_t got = ::pread(fd_, bytes, left, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure("cannot read", errno);
    // Only another process cuts a nameless file short.
    if (got == 0) return failure("cannot read", EIO);
    bytes += got;
    left -= static_cast<std::size_t>(got);
    at += got;
  }
  return {};
}

}  // namespace velmora_lib::audio
