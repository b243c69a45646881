/*
 * Answers asset-protocol requests with local media files. serve_asset accepts only GET and HEAD,
 * resolves the escaped URL path below scope_root through resolve_asset_path, reads the file's
 * size, and builds a response with a media content type and fixed restrictive headers. parse_range
 * turns the Range header into the whole file, one byte range or an unsatisfiable request. The
 * response carries a FileSlice that names the bytes to send rather than the bytes themselves.
 */
#include "platform/shell/asset_protocol.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

namespace shell {
namespace {

// Accepts only a non-empty run of decimal digits that from_chars consumes entirely and that fits
// in 64 bits, so "12x" and "+5" both fail.
bool parse_number(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// Worked cases for size 1000: "bytes=-200" gives 800-999, "bytes=-5000" gives 0-999, and
// "bytes=100-5000" gives 100-999. "bytes=1000-" and "bytes=-0" are unsatisfiable, while
// "bytes=500-100" falls back to the whole file.
RangeRequest parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return WholeFile{};
  std::string_view text = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (text.substr(0, kUnit.size()) != kUnit) return WholeFile{};
  text = trim(text.substr(kUnit.size()));
  if (text.find(',') != std::string_view::npos) return WholeFile{};
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return WholeFile{};
  const auto first_text = trim(text.substr(0, dash));
  const auto last_text = trim(text.substr(dash + 1));
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (first_text.empty()) {  // suffix range: the last N bytes
    if (!parse_number(last_text, last)) return WholeFile{};
    if (last == 0 || size == 0) return Unsatisfiable{};
    return ByteRange{size - std::min(last, size), size - 1};
  }
  if (!parse_number(first_text, first)) return WholeFile{};
  if (last_text.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else {
    if (!parse_number(last_text, last) || last < first) return WholeFile{};
    last = std::min(last, size == 0 ? 0 : size - 1);
  }
  // Tested after clamping, so a start at or past the end is refused however the end was written;
  // for an empty file this refuses every well-formed range.
  if (first >= size) return Unsatisfiable{};
  return ByteRange{first, last};
}

std::string_view asset_content_type(const std::filesystem::path& path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".wav", "audio/wav"},   {".mp3", "audio/mpeg"},  {".ogg", "audio/ogg"}, {".oga", "audio/ogg"},
      {".opus", "audio/ogg"},  {".flac", "audio/flac"}, {".m4a", "audio/mp4"}, {".aac", "audio/aac"},
      {".weba", "audio/webm"}, {".webm", "video/webm"}, {".mp4", "video/mp4"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
  };
  // Lowercased so ".MP3" matches. extension() keeps only the last suffix and is empty when there
  // is none, which falls through to application/octet-stream.
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, type] : kTypes)
    if (ext == suffix) return type;
  return "application/octet-stream";
}

SchemeResponse serve_asset(const AssetRequest& request, const std::filesystem::path& scope_root) {
  if (request.method != "GET" && request.method != "HEAD")
    return text_response(405, "Method Not Allowed", "method not allowed");
  auto resolved = resolve_asset_path(request.url_path, scope_root);
  if (!resolved) {
    // The resolver's error text decides the status: a message starting "Asset not found" gives
    // 404, and any other refusal gives 403.
    const bool missing = resolved.error().rfind("Asset not found", 0) == 0;
    return missing ? text_response(404, "Not Found", "not found") : text_response(403, "Forbidden", "forbidden");
  }
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, and a size that cannot be read is
  // answered as not found.
  const std::uint64_t size = std::filesystem::file_size(*resolved, ec);
  if (ec) return text_response(404, "Not Found", "not found");

  SchemeResponse response;
  response.content_type = std::string(asset_content_type(*resolved));
  response.headers = {{"Accept-Ranges", "bytes"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Content-Security-Policy", "default-src 'none'; sandbox"},
                      {"Cache-Control", "no-store"}};
  if (!request.page_origin.empty())
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(request.page_origin));
  // Defaults to the whole file. The last field is true exactly when the slice reaches the file's
  // end.
  FileSlice slice{*resolved, 0, size, true};
  const auto range = parse_range(request.range, size);
  if (std::holds_alternative<Unsatisfiable>(range)) {
    response.status = 416;
    response.reason = "Range Not Satisfiable";
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return response;
  }
  if (const auto* bytes = std::get_if<ByteRange>(&range)) {
    response.status = 206;
    response.reason = "Partial Content";
    // A bounded range is read into memory: serve at most kMaxBoundedRange of it.
    const std::uint64_t last =
        bytes->last + 1 == size ? bytes->last : std::min(bytes->last, bytes->first + kMaxBoundedRange - 1);
    // Example: for size 100000000 and range 0-50000000, last is min(50000000, 16777215), which
    // sends 16777216 bytes as "bytes 0-16777215/100000000". A range ending at the file's last byte
    // is not capped.
    slice = FileSlice{*resolved, bytes->first, last - bytes->first + 1, last + 1 == size};
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(bytes->first) + "-" +
                                                       std::to_string(last) + "/" + std::to_string(size));
  }
  // HEAD keeps the status and every header, Content-Range included, but sends no body.
  if (request.method == "HEAD") slice.length = 0;
  response.file = std::move(slice);
  return response;
}

}  // namespace shell
