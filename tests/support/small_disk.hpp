#pragma once
// A small disk of its own: a tmpfs of a given size mounted on a fresh folder,
// unmounted (and the folder removed) when the holder goes away. Filling it
// makes writes fail with "No space left on device", as a full disk does.
// Mounting needs the right to mount (root, as CI runs); without it mounted()
// is false and the test skips.

#include "tests/support/temp_folder.hpp"

#include <cstddef>
#include <filesystem>

namespace test_support {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return folder_ / name; }

 private:
  TempFolder folder_{"small_disk"};
  bool mounted_ = false;
};

}  // namespace test_support
