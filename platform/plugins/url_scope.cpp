#include "platform/plugins/url_scope.hpp"

#include "platform/plugins/curl_library.hpp"
#include "platform/plugins/path_scope.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <vector>

namespace plugins {
namespace {

// Deleter for the parsed handle, so every early return in scope_form_of_url frees it through the
// same loaded library.
struct UrlFree {
  const CurlLibrary* lib;
  void operator()(CURLU* url) const { lib->url_cleanup(url); }
};

// An error code and a null result both become nullopt, so an absent port or query simply leaves
// that piece out. The text is copied before libcurl's string is freed.
std::optional<std::string> part(const CurlLibrary& lib, CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (lib.url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value = text;
  lib.free(text);
  return value;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Returns -1 for any non-hex character; the caller then keeps the '%' as plain text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool is_unreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// RFC 3986 §5.2.4 on a path that begins with "/".
std::string remove_dot_segments(std::string_view path) {
  // Views into path; a ".." pops the last kept segment, and at the root there is nothing to pop.
  // Example: "/a/b/../c" keeps "a" and "c" and gives "/a/c".
  std::vector<std::string_view> kept;
  bool ends_in_folder = false;
  for (std::size_t start = 1;;) {
    const auto slash = path.find('/', start);
    const auto segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) {
      // A final "." or ".." names a folder, so the result keeps a trailing slash: "/a/b/.." gives
      // "/a/".
      ends_in_folder = segment == "." || segment == "..";
      break;
    }
    start = slash + 1;
  }
  std::string out;
  for (auto segment : kept) (out += '/') += segment;
  // An empty list, as from "/..", still yields the root "/".
  if (ends_in_folder || out.empty()) out += '/';
  return out;
}

// The path as a server resolves it: escaped unreserved characters decoded
// (so "%2e%2e" is ".."), then dot segments removed. A "\", escaped or not,
// and an escaped "/" are refused: servers disagree on whether they split a segment.
std::optional<std::string> scope_form_of_path(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\') return std::nullopt;
    // A '%' needs two hex digits after it; a short "%2" at the end or "%zz" leaves low at -1, and
    // the '%' is copied as it stands.
    const int high = path[i] == '%' && i + 2 < path.size() ? hex_value(path[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(path[i + 2]) : -1;
    if (low < 0) {
      decoded.push_back(path[i]);
      continue;
    }
    const char c = static_cast<char>(high * 16 + low);
    if (c == '/' || c == '\\') return std::nullopt;
    if (is_unreserved(c)) {
      decoded.push_back(c);
    } else {
      // Other escapes stay as written, so "%20" remains "%20" while "%7E" becomes "~".
      decoded.append(path.substr(i, 3));
    }
    i += 2;
  }
  // A path that is empty or does not begin with "/" is returned decoded, without dot removal.
  if (decoded.empty() || decoded[0] != '/') return decoded;
  return remove_dot_segments(decoded);
}

}  // namespace

std::optional<std::string> scope_form_of_url(const std::string& url) {
  // The scheme is the text before the first colon; with no colon the address is unreadable.
  const auto colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return url;
  // Without libcurl no address can be read, so none is allowed.
  auto loaded = curl_library();
  if (!loaded) return std::nullopt;
  const CurlLibrary& lib = **loaded;
  std::unique_ptr<CURLU, UrlFree> parsed(lib.url(), UrlFree{&lib});
  if (!parsed || lib.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // An address with a user or password part is refused as a whole, not matched with that part
  // dropped.
  if (part(lib, parsed.get(), CURLUPART_USER) || part(lib, parsed.get(), CURLUPART_PASSWORD)) return std::nullopt;
  auto host = part(lib, parsed.get(), CURLUPART_HOST);
  if (!host) return std::nullopt;
  std::string form = scheme + "://" + lower(*host);
  if (auto port = part(lib, parsed.get(), CURLUPART_PORT)) form += ":" + *port;
  // A missing path counts as "/". No fragment is requested, so a "#..." part never reaches the
  // matched text.
  auto path = scope_form_of_path(part(lib, parsed.get(), CURLUPART_PATH).value_or("/"));
  if (!path) return std::nullopt;
  form += *path;
  if (auto query = part(lib, parsed.get(), CURLUPART_QUERY)) form += "?" + *query;
  return form;
}

bool url_allowed(const commands::GrantedScopes& scopes, const std::string& url) {
  auto form = scope_form_of_url(url);
  return form && scope_allows(scopes, "url", *form, AppFolders{});
}

std::string url_not_allowed(const std::string& url) { return "url not allowed on the configured scope: " + url; }

}  // namespace plugins
