/*
 * Builds an asset map from a folder of files. It lists regular files recursively and keys each by
 * its slash-prefixed relative path in sorted order. Each file is compressed with brotli into one
 * shared blob, and CSP hashes are collected for script files and for the inline scripts in HTML
 * files. The AssetMap holds string views into texts_ and inline_lists_ and a pointer into blob_.
 * The deques keep those strings and lists at fixed addresses as more are added.
 */
#include "tests/support/test_host/folder_assets.hpp"

#include "app/packer/page_scripts.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace page_test {
namespace {

namespace fs = std::filesystem;
using page_scripts::csp_hash;
using page_scripts::inline_scripts;

common::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::fail("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

common::Result<std::vector<unsigned char>> brotli(const std::string& bytes) {
  // The buffer is sized to the encoder's worst case. size goes in as its capacity and comes back
  // as the bytes written.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()))
    return common::fail("brotli compression failed");
  out.resize(size);
  return out;
}

bool is_script(const std::string& path) { return path.size() > 3 && (path.ends_with(".js") || path.ends_with(".mjs")); }

}  // namespace

common::Result<std::unique_ptr<FolderAssets>> FolderAssets::load(const fs::path& folder) {
  std::unique_ptr<FolderAssets> assets(new FolderAssets());
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec) return common::fail("cannot list " + folder.string() + ": " + ec.message());
  std::vector<std::pair<std::string, fs::path>> keyed;
  for (const auto& file : files) keyed.emplace_back("/" + file.lexically_relative(folder).generic_string(), file);
  // Sorting makes the entry order and blob offsets independent of the directory listing order.
  std::sort(keyed.begin(), keyed.end());
  for (const auto& [key, file] : keyed) {
    auto bytes = read_file(file);
    if (!bytes) return bytes.failure();
    auto packed = brotli(*bytes);
    if (!packed) return packed.failure();
    // The view stored in the entry points into texts_, whose elements stay in place as it grows.
    const auto& path = assets->texts_.emplace_back(key);
    assets->entries_.push_back(
        {path, static_cast<std::uint32_t>(assets->blob_.size()), static_cast<std::uint32_t>(packed->size())});
    assets->blob_.insert(assets->blob_.end(), packed->begin(), packed->end());
    if (is_script(key)) assets->script_hashes_.push_back(assets->texts_.emplace_back(csp_hash(*bytes)));
    if (key.ends_with(".html")) {
      auto& list = assets->inline_lists_.emplace_back();
      for (const auto& script : inline_scripts(*bytes)) list.push_back(assets->texts_.emplace_back(csp_hash(script)));
      // Only HTML files with at least one inline script get an entry. An empty list still stays in
      // inline_lists_.
      if (!list.empty()) assets->inline_hashes_.push_back({path, list});
    }
  }
  // The map is built only after blob_ has stopped growing, because a reallocation would move the
  // pointer from data().
  assets->map_ = std::make_unique<shell::AssetMap>(assets->blob_.data(), assets->entries_, assets->script_hashes_,
                                                   assets->inline_hashes_);
  return assets;
}

}  // namespace page_test
