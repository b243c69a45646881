/*
 * Writes a file through an in-memory buffer. write fills the buffer and flushes it each time it is
 * full, and flush loops over write(2) until the buffer is empty. The descriptor is -1 once the
 * file is closed or moved from, and the calls check it first.
 */
#include "common/buffered_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace common {

Result<BufferedFile> BufferedFile::create(const std::string& path, std::size_t capacity) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));
  return BufferedFile(fd, capacity);
}

BufferedFile::BufferedFile(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity) {}

// The moved-from object is left closed with nothing buffered, so its destructor closes nothing.
BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), used_(std::exchange(other.used_, 0)) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
  }
  return *this;
}

BufferedFile::~BufferedFile() {
  if (fd_ >= 0) ::close(fd_);
}

// accepted counts bytes copied into the buffer, not bytes written to the file. With capacity 4 and
// 3 bytes used, writing 6 bytes: 1 fills the buffer and a flush empties it, 4 fill it again and a
// second flush empties it, and the last byte stays buffered.
Status BufferedFile::write(const unsigned char* data, std::size_t size, std::size_t& accepted) {
  accepted = 0;
  if (fd_ < 0) return fail("file is closed");
  while (accepted < size) {
    if (used_ == buffer_.size()) {
      if (auto st = flush(); !st) return st;
    }
    std::size_t n = std::min(buffer_.size() - used_, size - accepted);
    std::memcpy(buffer_.data() + used_, data + accepted, n);
    used_ += n;
    accepted += n;
  }
  return {};
}

Status BufferedFile::flush() {
  if (fd_ < 0) return fail("file is closed");
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail(std::strerror(errno));
  // st_nlink is 0 once the file's last name is gone.
  if (info.st_nlink == 0) return fail(kUnlinkedMessage);
  std::size_t done = 0;
  while (done < used_) {
    // write may take fewer bytes than asked, so the loop goes on from done. On failure, the bytes
    // already written are shifted out, and the buffer keeps only what remains.
    ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string cause = std::strerror(errno);
      std::memmove(buffer_.data(), buffer_.data() + done, used_ - done);
      used_ -= done;
      return fail(cause);
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
  return {};
}

Status BufferedFile::seek(std::uint64_t offset) {
  if (auto st = flush(); !st) return st;
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(std::strerror(errno));
  return {};
}

Status BufferedFile::write_at(std::uint64_t offset, const unsigned char* data, std::size_t size) {
  if (fd_ < 0) return fail("file is closed");
  std::size_t done = 0;
  while (done < size) {
    // pwrite leaves the shared file position where it is, so buffered bytes still land where seek
    // put them.
    ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status BufferedFile::close() {
  if (fd_ < 0) return fail("file is closed");
  // fd_ is cleared before the system call, so the object counts as closed even if close fails;
  // buffered bytes are dropped, not flushed.
  int fd = std::exchange(fd_, -1);
  used_ = 0;
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

}  // namespace common
