#pragma once
// Serving of the page's own origin from the AssetMap: every request gets the
// file that AssetMap::resolve picks, decompressed, with its content type and
// the page's content-security policy (scripts only from the page itself and
// its known inline scripts, so injected markup cannot run code that reaches
// native commands).

#include "platform/asset_path/asset_path.hpp"
#include "platform/shell/asset_map.hpp"
#include "platform/shell/scheme_response.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The scheme and origin of the page inside the window.
inline constexpr const char* kPageScheme = "velmora-app";
inline constexpr const char* kPageOrigin = "velmora-app://localhost";

// The policy sent with every page file.
std::string page_content_security_policy(const AssetMap& assets);

// `path` is the URL path, percent-escapes still in it; `method` "GET" or "HEAD".
SchemeResponse serve_page(const AssetMap& assets, std::string_view path, std::string_view method,
                          const std::string& content_security_policy);

}  // namespace shell
