/*
 * Mounts a tmpfs limited to the given byte size on its own temporary folder and records whether
 * the mount worked. The destructor detaches it lazily.
 */
#include "tests/support/small_disk.hpp"

#include <sys/mount.h>

#include <string>

namespace test_support {

SmallDisk::SmallDisk(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
}

}  // namespace test_support
