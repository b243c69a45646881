/*
 * Unpacks the entries in directory order. Each entry's reader is opened first, then its name is
 * checked and split. Folders are created through the shared TargetFolder, and files are streamed
 * into it through one reusable copy buffer. Folder entries' modes are only recorded during the
 * walk and are applied afterwards by apply_folder_modes, deepest first, so a folder made read-only
 * or unsearchable cannot stop later entries from being written beneath it.
 */
#include "archive/zip/unpack_archive.hpp"

#include "common/log.hpp"
#include "archive/zip/entry_name.hpp"
#include "archive/zip/zip_entry_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

namespace archive::zip::detail {
namespace {

// One mebibyte, allocated once in unpack_archive and reused for every file entry.
constexpr std::size_t kCopyBuffer = 1 << 20;

// A folder entry's mode, kept by its index: its components are split again
// when applied, as holding them for every folder would cost many times the
// names themselves.
struct FolderMode {
  std::size_t index;
  std::size_t depth;
  std::uint32_t mode;
};

// Bytes below 0x20 become '?' so that a name with control characters cannot break the warning
// line; all other bytes are kept.
std::string printable(const std::string& name) {
  std::string text = name;
  for (auto& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return text;
}

// Keeps writing until every byte is out, since write may take fewer bytes than asked; an
// interrupted call is retried and any other error ends it.
common::Status write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::fail(os_error(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// The parent folders (all components but the last) are opened, and created where missing, before
// the file is created. The file is then filled from reader until it returns 0, which happens only
// once the size and CRC have been checked.
common::Status unpack_file(ZipEntryReader& reader, const ZipEntry& entry, const std::vector<std::string>& parts,
                           TargetFolder& target, std::vector<unsigned char>& buffer) {
  if (parts.empty()) return common::fail("Failed to create file: the entry names the target folder itself");
  auto parent = target.open_folder(parts, parts.size() - 1, true);
  if (!parent) return common::fail("Failed to create parent directory: " + parent.error());
  auto file = TargetFolder::create_file(*parent, parts.back());
  if (!file) return common::fail("Failed to create file: " + file.error());
  for (;;) {
    auto n = reader.read(buffer.data(), buffer.size());
    if (!n) return common::fail("Failed to write file: " + n.error());
    if (*n == 0) break;
    if (auto written = write_all(file->get(), buffer.data(), *n); !written)
      return common::fail("Failed to write file: " + written.error());
  }
  // Only the permission bits are applied, so setuid, setgid and sticky bits are dropped; with no
  // mode the file keeps what create_file gave it.
  if (auto mode = entry.unix_mode())
    if (::fchmod(file->get(), *mode & 0777u) != 0) return common::fail("Failed to set permissions: " + os_error(errno));
  // Closed explicitly through release so that a close error is reported; on the earlier returns
  // the Descriptor closes the file and the partial file stays.
  if (::close(file->release()) != 0) return common::fail("Failed to write file: " + os_error(errno));
  return {};
}

// Deepest folders first, so that a folder without write or search rights
// never blocks the ones inside it.
common::Status apply_folder_modes(const ZipArchive& archive, std::vector<FolderMode>& modes, TargetFolder& target) {
  // Stable, so folders of equal depth keep archive order; depth is the component count, so a/b/c
  // (3) comes before a/b (2).
  std::stable_sort(modes.begin(), modes.end(),
                   [](const FolderMode& a, const FolderMode& b) { return a.depth > b.depth; });
  for (const auto& folder : modes) {
    // The name passed safe_relative_path when the mode was recorded, so the dereference finds a
    // value. The folder was already made in the main loop, so it is opened without create.
    const auto parts = path_components(*safe_relative_path(archive.entries()[folder.index].name));
    auto fd = target.open_folder(parts, parts.size(), false);
    if (!fd) return common::fail("Failed to set permissions: " + fd.error());
    if (::fchmod(fd->get(), folder.mode & 0777u) != 0)
      return common::fail("Failed to set permissions: " + os_error(errno));
  }
  return {};
}

}  // namespace

common::Status unpack_archive(const ZipArchive& archive, const std::string& folder, TargetFolder& target) {
  std::vector<unsigned char> buffer(kCopyBuffer);
  std::vector<FolderMode> folder_modes;
  const auto& entries = archive.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    // The reader is opened before the name is checked, so an encrypted or damaged entry ends the
    // unpacking even when its name would have been skipped.
    auto reader = ZipEntryReader::open(archive, i);
    if (!reader) return common::fail("Failed to read file at index " + std::to_string(i) + ": " + reader.error());
    auto safe = safe_relative_path(entry.name);
    if (!safe) {
      common::log::warning("Skipped entry " + std::to_string(i) + " with an unsafe name: \"" + printable(entry.name) +
                           "\"");
      continue;
    }
    // Used only for the progress lines; the writing goes through target and parts.
    const auto output = (std::filesystem::path(folder) / *safe).string();
    const auto parts = path_components(*safe);
    if (entry.is_directory()) {
      common::log::progress("File " + std::to_string(i) + " extracted to \"" + output + "\"");
      if (auto made = target.open_folder(parts, parts.size(), true); !made)
        return common::fail("Failed to create directory: " + made.error());
      // Recorded with its index and depth rather than applied now; a folder entry without a mode
      // keeps the folder as it was created.
      if (auto mode = entry.unix_mode()) folder_modes.push_back({i, parts.size(), *mode});
      continue;
    }
    common::log::progress("File " + std::to_string(i) + " extracted to \"" + output + "\" (" +
                          std::to_string(entry.uncompressed_size) + " bytes)");
    if (auto unpacked = unpack_file(*reader, entry, parts, target, buffer); !unpacked) return unpacked.failure();
  }
  // Reached only after every entry succeeded; a failure above returns before any folder mode is
  // set.
  return apply_folder_modes(archive, folder_modes, target);
}

}  // namespace archive::zip::detail
