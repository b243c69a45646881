/*
 * Opens the archive file, reads its central directory and hands both to unpack_archive with a
 * TargetFolder rooted at the given folder; the count returned is that of the directory's entries.
 */
#include "archive/zip/zip.hpp"

#include "archive/zip/target_folder.hpp"
#include "archive/zip/unpack_archive.hpp"
#include "archive/zip/zip_archive.hpp"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>

namespace archive::zip {

using detail::os_error;
using detail::TargetFolder;
using detail::ZipArchive;

common::Result<std::uint64_t> unpack(const std::string& filename, const std::string& folder) {
  const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::fail("Failed to open zip file: " + os_error(errno));
  // ZipArchive::read takes the descriptor over and closes it on failure too, so no close is needed
  // here.
  auto archive = ZipArchive::read(fd);
  if (!archive) return common::fail("Failed to read zip archive: " + archive.error());
  TargetFolder target{std::filesystem::path(folder)};
  if (auto unpacked = unpack_archive(*archive, folder, target); !unpacked) return unpacked.failure();
  return static_cast<std::uint64_t>(archive->entries().size());
}

}  // namespace archive::zip
