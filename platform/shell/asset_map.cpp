/*
 * Looks up the embedded page files, decompresses them with Brotli and names their content types.
 * resolve maps a request path onto the entries through find by trying the exact file, a ".html"
 * sibling, a folder index and finally the root index. Decompression streams through a fixed buffer
 * until the decoder reports the end.
 */
#include "platform/shell/asset_map.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace shell {

const AssetEntry* AssetMap::find(std::string_view path) const {
  // Binary search: entries_ must be sorted by path in plain string order, or lookups miss.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

const AssetEntry* AssetMap::resolve(std::string_view request_path) const {
  std::string_view trimmed = request_path;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // Slashes are trimmed at both ends. "/docs/" becomes "/docs" and tries "/docs", "/docs.html",
  // "/docs/index.html", then "/index.html"; an empty path or "/" becomes "/index.html".
  const std::string path = "/" + std::string(trimmed.empty() ? "index.html" : trimmed);
  // Because the root index is the last candidate, any unknown path serves it; nullptr comes back
  // only when there is no "/index.html".
  for (const auto& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")})
    if (const auto* entry = find(candidate)) return entry;
  return nullptr;
}

common::Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return common::fail("Failed to decompress page file: out of memory");
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  for (;;) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    auto status =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Each call's output is appended before the status is checked, so the final chunk is kept on
    // success.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (status == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input was consumed before the stream ended.
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return common::fail("Failed to decompress page file: truncated stream");
    return common::fail(std::string("Failed to decompress page file: ") +
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

std::string_view page_content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".svg", "image/svg+xml"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
      {".map", "application/json"},  {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},        {".webmanifest", "application/manifest+json"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // No dot, or a dot only in a folder name such as "dir.v2/readme", gives the generic type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const auto ext = path.substr(dot);
  for (const auto& [suffix, type] : kTypes)
    if (std::equal(ext.begin(), ext.end(), suffix.begin(), suffix.end(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; }))
      return type;
  return "application/octet-stream";
}

}  // namespace shell
