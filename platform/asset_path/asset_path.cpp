/*
 * Maps an asset URL onto a real file inside one scope folder. asset_url_path checks the origin
 * prefix and strips any query and fragment, and percent_decode undoes %XX escapes.
 * resolve_asset_path decodes the path, canonicalises both the request and the scope root, and
 * accepts the result only if it is a regular file strictly below the root. Text taken from the
 * page appears in error messages only through excerpt.
 */
#include "platform/asset_path/asset_path.hpp"

#include <strings.h>

#include <system_error>

namespace shell {
namespace {

// Compares whole path elements, so a root /srv/a admits /srv/a/x but not /srv/ab/x; the root
// itself fails because an element must remain after it.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

// A bounded prefix of a page-given text for an error message.
std::string excerpt(std::string_view text) {
  // Text longer than 200 characters is cut to its first 200 and marked with "...".
  constexpr std::size_t kMax = 200;
  return text.size() <= kMax ? std::string(text) : std::string(text.substr(0, kMax)) + "...";
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A '%' needs two characters after it, so a trailing "%" or "%4" makes the whole text
    // malformed.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    // Non-hex digits and "%00" are refused, so no NUL byte reaches the path.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

common::Result<std::filesystem::path> resolve_asset_path(std::string_view url_path,
                                                         const std::filesystem::path& scope_root) {
  const auto decoded = percent_decode(url_path);
  if (!decoded) return common::fail("Asset path is malformed");
  const std::filesystem::path requested(*decoded);
  if (!requested.is_absolute()) return common::fail("Asset path is not absolute: " + excerpt(*decoded));
  std::error_code ec;
  // canonical resolves symlinks and ".." and fails on a missing path, so the containment test
  // below compares the real locations of both paths.
  const auto root = std::filesystem::canonical(scope_root, ec);
  if (ec) return common::fail("Asset scope folder is missing: " + scope_root.string());
  const auto real = std::filesystem::canonical(requested, ec);
  if (ec) return common::fail("Asset not found: " + excerpt(*decoded));
  if (!is_within(real, root)) return common::fail("Asset outside the allowed folder: " + excerpt(*decoded));
  if (!std::filesystem::is_regular_file(real, ec)) return common::fail("Asset is not a file: " + excerpt(*decoded));
  return real;
}

common::Result<std::string_view> asset_url_path(std::string_view uri) {
  const std::string prefix = std::string(kAssetOrigin) + "/";
  // The prefix comparison ignores case.
  if (uri.size() < prefix.size() || strncasecmp(uri.data(), prefix.data(), prefix.size()) != 0)
    return common::fail("Not an asset address: " + excerpt(uri));
  std::string_view path = uri.substr(prefix.size());
  // The returned view points into `uri`, which must outlive it; without a '?' or '#', the whole
  // rest of the address is kept.
  path = path.substr(0, path.find_first_of("?#"));
  return path;
}

}  // namespace shell
