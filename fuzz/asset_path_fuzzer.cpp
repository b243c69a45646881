// An asset address as the page gives it, parsed and resolved against a data
// folder that holds a recording, a subfolder, links out of it and a sibling
// sharing its name: whatever resolves must be a regular file inside it.
//
// An input that starts with "@" is the rest of an address after the data
// folder's own, so that traversals and links below it are reached; any
// other input is a whole address.

#include "platform/asset_path/asset_path.hpp"

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

fs::path root;
fs::path scope;
std::string scope_address;

std::string encode(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += c == '/' ? std::string(buf) : std::string(1, static_cast<char>(c));
  }
  return out;
}

void remove_folder() {
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/velmora-asset-fuzz-XXXXXX";
  if (::mkdtemp(name) == nullptr) std::abort();
  root = fs::canonical(name);
  std::atexit(remove_folder);
  scope = root / "data" / "app";
  fs::create_directories(scope / "audio-recordings");
  fs::create_directories(root / "other");
  std::ofstream(scope / "audio-recordings" / "meeting.wav") << "RIFF";
  std::ofstream(root / "other" / "secret.wav") << "secret";
  std::ofstream(root / "data" / "app-evil.wav") << "evil";
  fs::create_symlink(root / "other" / "secret.wav", scope / "link.wav");
  fs::create_directory_symlink(root / "other", scope / "linked-dir");
  fs::create_symlink("audio-recordings/meeting.wav", scope / "inner-link.wav");
  scope_address = std::string(shell::kAssetOrigin) + "/" + encode(scope.string());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string uri = input.starts_with('@') ? scope_address + std::string(input.substr(1)) : std::string(input);
  auto url_path = shell::asset_url_path(uri);
  if (!url_path) {
    if (url_path.error().empty()) std::abort();
    return 0;
  }
  if (url_path->find_first_of("?#") != std::string_view::npos) std::abort();
  auto resolved = shell::resolve_asset_path(*url_path, scope);
  if (!resolved) {
    if (resolved.error().empty() || resolved.error().size() > 400) std::abort();
    return 0;
  }
  const std::string inside = scope.string() + "/";
  if (resolved->string().compare(0, inside.size(), inside) != 0) std::abort();
  if (!fs::is_regular_file(*resolved) || fs::is_symlink(*resolved)) std::abort();
  return 0;
}
