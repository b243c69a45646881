#pragma once
// A file written through a fixed-size buffer: bytes reach the file in blocks of
// the buffer's size as it fills, and the rest on flush, seek or close. Unwritten
// bytes stay buffered when a write to the file fails, so a later flush retries.
// Every flush first checks that the file still has a name: bytes written into a
// file whose name (or folder) was removed would be lost when it is closed, so
// that flush fails with kUnlinkedMessage.

#include "common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace common {

inline constexpr const char* kUnlinkedMessage = "the file was deleted, or its folder removed";

class BufferedFile {
 public:
  // Creates the file, or truncates it, with permission bits 0666 before the umask.
  static Result<BufferedFile> create(const std::string& path, std::size_t capacity);

  BufferedFile(BufferedFile&& other) noexcept;
  BufferedFile& operator=(BufferedFile&& other) noexcept;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile();  // closes without flushing; callers flush first

  // Buffers `size` bytes, writing out the buffer whenever it is full.
  // `accepted` tells how many bytes were taken before a failure.
  Status write(const unsigned char* data, std::size_t size, std::size_t& accepted);
  Status flush();
  // Writes out the buffer, then moves the file position to `offset`.
  Status seek(std::uint64_t offset);
  // Writes straight to the file at `offset`, leaving the buffer and the file
  // position as they are.
  Status write_at(std::uint64_t offset, const unsigned char* data, std::size_t size);
  // Drops the bytes still buffered; `buffered()` is 0 afterwards.
  void discard() { used_ = 0; }
  Status close();
  bool is_open() const { return fd_ >= 0; }
  // Bytes taken but not yet written to the file.
  std::size_t buffered() const { return used_; }

 private:
  BufferedFile(int fd, std::size_t capacity);

  int fd_ = -1;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace common
