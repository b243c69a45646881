// Unpacking hostile archives to disk: whatever the archive holds, nothing is
// written outside the target folder, not even through a link already inside it.

#include "archive/zip/zip.hpp"
#include "common/log.hpp"
#include "fuzz/input_file.hpp"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

namespace fs = std::filesystem;

// Each written file stays small: a bomb fails its write instead of filling the disk.
constexpr rlim_t kFileSizeLimit = 64 * 1024;
constexpr fs::perms kOutsideMode = fs::perms::owner_all;

struct Sandbox {
  fs::path root;
  fs::path target;   // root/out, unpacked into
  fs::path outside;  // root/outside, which must stay empty
};

Sandbox make_sandbox() {
  char name[] = "/tmp/velmora-fuzz-unzip-XXXXXX";
  if (mkdtemp(name) == nullptr) std::abort();
  const fs::path root(name);
  return {root, root / "out", root / "outside"};
}

// Every permission back before removal: entries may set folder modes without them.
void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  if (fs::is_directory(fs::symlink_status(path, ec)))
    for (const auto& child : fs::directory_iterator(path, ec)) remove_tree(child.path());
  fs::remove(path, ec);
}

void reset(const Sandbox& sandbox) {
  remove_tree(sandbox.target);
  remove_tree(sandbox.outside);
  fs::create_directories(sandbox.target);
  fs::create_directories(sandbox.outside);
  fs::permissions(sandbox.outside, kOutsideMode);
  // Names an archive may use to climb out through a link planted before it.
  fs::create_directory_symlink("../outside", sandbox.target / "link");
  fs::create_symlink("../outside/file", sandbox.target / "file_link");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Its progress and skipped-entry lines would only fill the fuzzer's log.
  common::log::set_sink([](common::log::Stream, std::string_view) {});
  const rlimit limit{kFileSizeLimit, kFileSizeLimit};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer installs its own SIGXFSZ handler, which exits, after the initializer:
  // a write past the limit must fail with EFBIG instead.
  static const bool ignore_size_signal = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  (void)ignore_size_signal;
  static velmora_fuzz::InputFile file;
  static const Sandbox sandbox = make_sandbox();
  static const bool cleanup = std::atexit([] { remove_tree(sandbox.root); }) == 0;
  (void)cleanup;
  reset(sandbox);
  file.write(data, size);
  (void)archive::zip::unpack(file.path(), sandbox.target.string());
  std::error_code ec;
  if (!fs::is_empty(sandbox.outside, ec) || ec) std::abort();
  // Modes are never set through a link either.
  if (fs::status(sandbox.outside).permissions() != kOutsideMode) std::abort();
  for (const auto& entry : fs::directory_iterator(sandbox.root))
    if (entry.path() != sandbox.target && entry.path() != sandbox.outside) std::abort();
  return 0;
}
