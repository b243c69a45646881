// The zip reader on hostile archives: the central directory, every entry's
// name, mode and contents, as the unpacking reads them (nothing is written).

#include "archive/zip/entry_name.hpp"
#include "archive/zip/zip_archive.hpp"
#include "archive/zip/zip_entry_reader.hpp"
#include "fuzz/input_file.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>

namespace {

using namespace archive::zip::detail;

// Bytes decompressed per input at most, so that one bomb does not stall the run.
constexpr std::uint64_t kOutputBudget = 64u << 20;

void read_entry(const ZipArchive& archive, std::size_t index, std::uint64_t& budget) {
  auto reader = ZipEntryReader::open(archive, index);
  if (!reader) return;
  std::array<unsigned char, 64 * 1024> buffer;
  std::uint64_t produced = 0;
  while (budget > 0) {
    auto n = reader->read(buffer.data(), buffer.size());
    if (!n || *n == 0) break;
    if (*n > buffer.size()) std::abort();
    produced += *n;
    budget -= std::min<std::uint64_t>(budget, *n);
  }
  // The reader enforces the recorded size.
  if (produced > archive.entries()[index].uncompressed_size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static velmora_fuzz::InputFile file;
  file.write(data, size);
  auto archive = ZipArchive::read(dup(file.fd()));
  if (!archive) return 0;
  std::uint64_t budget = kOutputBudget;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    const ZipEntry& entry = archive->entries()[i];
    (void)entry.unix_mode();
    if (auto safe = safe_relative_path(entry.name)) (void)path_components(*safe);
    read_entry(*archive, i, budget);
  }
  return 0;
}
