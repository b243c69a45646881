#pragma once
// A fresh folder of its own below the system's temporary folder, for one test
// or fixture: made empty and unique (mkdtemp), removed with everything in it
// when the holder goes away.

#include <filesystem>
#include <string>

namespace test_support {

class TempFolder {
 public:
  // `tag` goes into the folder's name, so a leftover folder says whose it was.
  // Throws std::runtime_error when the folder cannot be made.
  explicit TempFolder(const std::string& tag = "test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Without symbolic links, so it compares equal to the paths the code under test resolves.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
