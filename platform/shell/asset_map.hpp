#pragma once
// AssetMap: the page's files carried inside the executable, keyed by URL path,
// each one complete brotli stream. The table is made at build time (sorted by
// path) and refers to the compressed bytes in place; nothing is copied or
// decompressed until a request asks for a file.

#include "common/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct AssetEntry {
  std::string_view path;  // "/index.html"
  std::uint32_t offset;   // into the map's blob; entries with equal bytes share one range
  std::uint32_t size;
};

// The hashes of the inline scripts of one HTML file, in CSP source form.
struct InlineScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

class AssetMap {
 public:
  // `entries` must be sorted by path with unique paths (the build step does so).
  constexpr AssetMap(const unsigned char* blob, std::span<const AssetEntry> entries,
                     std::span<const std::string_view> script_hashes,
                     std::span<const InlineScriptHashes> inline_script_hashes)
      : blob_(blob), entries_(entries), script_hashes_(script_hashes), inline_hashes_(inline_script_hashes) {}

  // The entry with exactly this key, or nullptr.
  const AssetEntry* find(std::string_view path) const;

  // The entry that serves a request path: "index.html" for an empty path,
  // then the path, the path + ".html", the path + "/index.html", and finally
  // "/index.html". nullptr only when the map has no entry document.
  const AssetEntry* resolve(std::string_view request_path) const;

  std::span<const unsigned char> compressed(const AssetEntry& entry) const {
    return {blob_ + entry.offset, entry.size};
  }
  std::span<const AssetEntry> entries() const { return entries_; }
  // "'sha256-<base64>'" for every script file of the map.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }
  std::span<const InlineScriptHashes> inline_script_hashes() const { return inline_hashes_; }

 private:
  const unsigned char* blob_;
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
  std::span<const InlineScriptHashes> inline_hashes_;
};

// Decompresses one brotli stream; fails on a corrupt or truncated stream.
common::Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

// The content type for a file served from the page, chosen by its extension.
std::string_view page_content_type(std::string_view path);

}  // namespace shell
