#pragma once
// The asset protocol: local files for the page's media (the meeting screen's
// player), at "asset://localhost/<percent-encoded absolute path>".
//
// Only regular files below the application's own local data folder are
// served. The path is canonicalised (links and ".." resolved) before the
// check, so neither a link nor a traversal leads outside. Files are served
// as media: a media content type or application/octet-stream, never HTML or
// script, with a policy that forbids running anything. HTTP ranges are
// answered with 206 so that playback can seek.

#include "platform/asset_path/asset_path.hpp"
#include "platform/shell/scheme_response.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace shell {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
struct WholeFile {};
struct Unsatisfiable {};
using RangeRequest = std::variant<WholeFile, ByteRange, Unsatisfiable>;

// Reads a "Range" header against a file of `size` bytes. A header that is
// absent, malformed, or asks for several ranges gives the whole file (the
// server may ignore a Range it does not serve).
RangeRequest parse_range(std::optional<std::string_view> header, std::uint64_t size);

// The content type the asset protocol gives a file: media types only.
std::string_view asset_content_type(const std::filesystem::path& path);

struct AssetRequest {
  std::string_view url_path;  // with percent-escapes
  std::string_view method = "GET";
  std::optional<std::string_view> range;  // the Range header
  std::string_view page_origin;           // allowed to read it cross-origin
};

// A range that ends before the end of the file is answered with at most this
// many bytes (the answer's Content-Range says which); one that runs to the
// end is streamed from the file whatever its length.
inline constexpr std::uint64_t kMaxBoundedRange = 16u << 20;

SchemeResponse serve_asset(const AssetRequest& request, const std::filesystem::path& scope_root);

}  // namespace shell
