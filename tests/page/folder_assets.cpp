/*
 * Loads every regular file under a folder and Brotli-compresses each one into a single blob, keyed
 * by "/" plus its path relative to the folder, then builds a shell::AssetMap over that blob. Along
 * the way it computes CSP sha256 hashes: one for each .js or .mjs file, and one for each inline
 * script in an .html file. Entries and hash lists are built from strings placed in texts_. Any
 * failure to list, read or compress a file fails the whole load.
 */
#include "tests/page/folder_assets.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace page_test {
namespace {

namespace fs = std::filesystem;

common::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::fail("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

common::Result<std::vector<unsigned char>> brotli(const std::string& bytes) {
  // The buffer is sized to Brotli's worst-case bound plus 64 bytes; size goes in as the capacity
  // and comes back as the compressed length.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  std::size_t size = out.size();
  // Quality 5 with a window log of 22, in generic mode.
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()))
    return common::fail("brotli compression failed");
  out.resize(size);
  return out;
}

bool is_script(const std::string& path) {
  // The length check turns away a bare ".js"; a key such as "/a.js" (5 characters) passes.
  return path.size() > 3 && (path.ends_with(".js") || path.ends_with(".mjs"));
}

}  // namespace

// Returns a CSP source expression, the base64 of the SHA-256 digest wrapped as 'sha256-…' in
// single quotes.
std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // A 32-byte digest encodes to 4*((32+2)/3) = 44 characters, plus one for the terminating NUL
  // that EVP_EncodeBlock writes.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

// Searches a lowercased copy so tag names match in any case, but cuts the bodies from the original
// html. std::tolower keeps the length, so the offsets line up. For example, <SCRIPT>x()</script>
// yields "x()".
std::vector<std::string> inline_scripts(const std::string& html) {
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::vector<std::string> scripts;
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    const auto tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    const auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    const auto tag = lower.substr(pos, tag_end - pos);
    // A tag containing " src=" loads its code from a file, so it has no body to hash.
    if (tag.find(" src=") == std::string::npos) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    // The search resumes at the closing tag. An unterminated tag or script body ends the scan at
    // the break above.
    pos = close;
  }
  return scripts;
}

common::Result<std::unique_ptr<FolderAssets>> FolderAssets::load(const fs::path& folder) {
  std::unique_ptr<FolderAssets> assets(new FolderAssets());
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec) return common::fail("cannot list " + folder.string() + ": " + ec.message());
  std::vector<std::pair<std::string, fs::path>> keyed;
  // generic_string gives forward slashes, so keys match URL paths whatever the platform.
  for (const auto& file : files) keyed.emplace_back("/" + file.lexically_relative(folder).generic_string(), file);
  // Sorting by key fixes the entry order and the blob offsets independently of the order in which
  // the directory is walked.
  std::sort(keyed.begin(), keyed.end());
  for (const auto& [key, file] : keyed) {
    auto bytes = read_file(file);
    if (!bytes) return bytes.failure();
    auto packed = brotli(*bytes);
    if (!packed) return packed.failure();
    const auto& path = assets->texts_.emplace_back(key);
    // The offset is the blob's size before this file's bytes are appended. Offset and length are
    // both stored as 32-bit values.
    assets->entries_.push_back({path, static_cast<std::uint32_t>(assets->blob_.size()),
                                static_cast<std::uint32_t>(packed->size())});
    assets->blob_.insert(assets->blob_.end(), packed->begin(), packed->end());
    if (is_script(key)) assets->script_hashes_.push_back(assets->texts_.emplace_back(csp_hash(*bytes)));
    if (key.ends_with(".html")) {
      auto& list = assets->inline_lists_.emplace_back();
      for (const auto& script : inline_scripts(*bytes)) list.push_back(assets->texts_.emplace_back(csp_hash(script)));
      // Every .html file adds a list to inline_lists_, but only one with at least one inline
      // script gets an inline_hashes_ entry.
      if (!list.empty()) assets->inline_hashes_.push_back({path, list});
    }
  }
  // The map is built after every append, so blob_.data() no longer changes when it is handed over.
  assets->map_ = std::make_unique<shell::AssetMap>(assets->blob_.data(), assets->entries_, assets->script_hashes_,
                                                   assets->inline_hashes_);
  return assets;
}

}  // namespace page_test
