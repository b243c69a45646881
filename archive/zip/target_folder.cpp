/*
 * Opens folders and files under the target folder through descriptors, refusing links in the
 * components below it. TargetFolder opens the target once, then keeps a descriptor to the last
 * folder it walked to, with that folder's names in kept_path_. open_folder reuses it by climbing
 * with .. and descending by name, each step an openat with O_NOFOLLOW. create_file opens a regular
 * file in a folder that open_folder returned. Descriptor closes its descriptor on destruction or
 * when assigned over.
 */
#include "archive/zip/target_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace archive::zip::detail {
namespace {

std::string cause_at(const std::string& name, int error) {
  // O_NOFOLLOW on a link, and O_DIRECTORY on something that is not a folder, fail with these
  // codes.
  if (error == ELOOP || error == ENOTDIR) return name + " is a link or not a folder; links are not followed";
  return os_error(error);
}

}  // namespace

std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

common::Status TargetFolder::open_root(bool create) {
  if (root_fd_.get() >= 0) return {};
  // The target folder itself is the caller's choice and may be a link.
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Only a missing target is created, together with its parents.
  if (fd < 0 && errno == ENOENT && create) {
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
    if (ec) return common::fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return common::fail(cause_at(root_.string(), errno));
  root_fd_ = Descriptor(fd);
  return {};
}

bool TargetFolder::climb_to(std::size_t depth) {
  while (kept_path_.size() > depth) {
    ++folder_calls_;
    const int up = ::openat(kept_.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (up < 0) {
      // A failed climb drops the kept folder, so open_folder starts again from the target.
      kept_ = Descriptor();
      kept_path_.clear();
      return false;
    }
    kept_ = Descriptor(up);
    kept_path_.pop_back();
  }
  return true;
}

common::Status TargetFolder::descend(const std::vector<std::string>& components, std::size_t count, bool create) {
  // Starts below the kept folder, whose names must be the first entries of components; a folder
  // that already exists is opened rather than treated as an error.
  for (std::size_t i = kept_path_.size(); i < count; ++i) {
    const auto& name = components[i];
    ++folder_calls_;
    if (create && ::mkdirat(kept_.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      const int error = errno;
      kept_ = Descriptor();
      return common::fail(cause_at(name, error));
    }
    ++folder_calls_;
    const int next = ::openat(kept_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int error = errno;
      kept_ = Descriptor();
      return common::fail(cause_at(name, error));
    }
    kept_ = Descriptor(next);
    kept_path_.push_back(name);
  }
  return {};
}

common::Result<Descriptor> TargetFolder::open_folder(const std::vector<std::string>& components, std::size_t count,
                                                     bool create) {
  if (auto root = open_root(create); !root) return root.failure();
  std::size_t shared = 0;
  if (kept_.get() >= 0)
    while (shared < std::min(count, kept_path_.size()) && kept_path_[shared] == components[shared]) ++shared;
  // Up to the shared folder and down from it, or down from the target.
  const bool from_kept = kept_.get() >= 0 && kept_path_.size() - shared <= shared && climb_to(shared);
  if (!from_kept) {
    kept_path_.clear();
    kept_ = Descriptor(::dup(root_fd_.get()));
    if (kept_.get() < 0) return common::fail(cause_at(root_.string(), errno));
  }
  if (auto walked = descend(components, count, create); !walked) return walked.failure();
  // The caller gets a duplicate, so kept_ stays open for the next call.
  Descriptor folder(::dup(kept_.get()));
  if (folder.get() < 0) return common::fail(os_error(errno));
  return folder;
}

common::Result<Descriptor> TargetFolder::create_file(const Descriptor& folder, const std::string& name) {
  // O_NONBLOCK keeps a FIFO planted at the name from blocking the open.
  const int fd =
      ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return common::fail(cause_at(name, errno));
  Descriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return common::fail(name + " is not a regular file");
  const int flags = ::fcntl(fd, F_GETFL);
  // Blocking is restored once the file is known to be regular.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

}  // namespace archive::zip::detail
