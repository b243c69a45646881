#pragma once
// The folder that an archive is unpacked into. Folders below it are created
// and opened one component at a time, and no existing link below it is ever
// followed, for files or for their parent folders. The last folder opened is
// kept: the next one is reached from it (down its own components, up through
// "..", which is never a link) when that is shorter than the walk from the
// target, so neighbouring entries of a deep tree cost a step or two each.

#include "common/result.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace archive::zip::detail {

// "<system text> (os error <n>)".
std::string os_error(int error);

// An open file descriptor, closed when dropped.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

class TargetFolder {
 public:
  explicit TargetFolder(std::filesystem::path root) : root_(std::move(root)) {}

  // The folder of the first `count` components, created where missing
  // (octal 777 reduced by the file-creation mask) when `create` is set.
  common::Result<Descriptor> open_folder(const std::vector<std::string>& components, std::size_t count, bool create);

  // Creates or empties the regular file `name` in `folder` for writing.
  static common::Result<Descriptor> create_file(const Descriptor& folder, const std::string& name);

  // The mkdirat and openat calls made on folders so far.
  std::size_t folder_calls() const { return folder_calls_; }

 private:
  common::Status open_root(bool create);
  // The kept folder climbed to its first `depth` components; false when a
  // climb fails (a folder without search rights), which leaves it unkept.
  bool climb_to(std::size_t depth);
  common::Status descend(const std::vector<std::string>& components, std::size_t count, bool create);

  std::filesystem::path root_;
  Descriptor root_fd_;
  std::vector<std::string> kept_path_;
  Descriptor kept_;  // the folder of kept_path_, when open
  std::size_t folder_calls_ = 0;
};

}  // namespace archive::zip::detail
