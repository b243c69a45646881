/*
 * Builds the page origin's content-security policy and answers page requests. The policy allows
 * scripts from 'self' plus the asset map's inline script hashes, forbids plugins and pins the base
 * URI. A request must be GET or HEAD, its path is percent-decoded and resolved through the asset
 * map, and the stored file is Brotli-decompressed. HEAD gets the same headers with an empty body.
 */
#include "platform/shell/page_scheme.hpp"

#include <string>

#include "common/log.hpp"

namespace shell {

std::string page_content_security_policy(const AssetMap& assets) {
  std::string scripts = "script-src 'self'";
  // Every hash of every page goes into one policy, so the same header serves all pages.
  for (const auto& page : assets.inline_script_hashes())
    for (const auto& hash : page.hashes) scripts += " " + std::string(hash);
  return scripts + "; object-src 'none'; base-uri 'self'";
}

SchemeResponse serve_page(const AssetMap& assets, std::string_view path, std::string_view method,
                          const std::string& content_security_policy) {
  if (method != "GET" && method != "HEAD") return text_response(405, "Method Not Allowed", "method not allowed");
  const auto decoded = percent_decode(path);
  // A path whose escapes do not decode gets 400 before any lookup.
  if (!decoded) return text_response(400, "Bad Request", "malformed path");
  const AssetEntry* entry = assets.resolve(*decoded);
  if (entry == nullptr) return text_response(404, "Not Found", "not found");
  auto bytes = brotli_decompress(assets.compressed(*entry));
  // A decompression failure is logged with the asset path and answered with 500 carrying the error
  // text.
  if (!bytes) {
    common::log::warning(bytes.error() + " (" + std::string(entry->path) + ")");
    return text_response(500, "Internal Server Error", bytes.error());
  }
  SchemeResponse response;
  response.content_type = std::string(page_content_type(entry->path));
  if (method == "GET") response.body = std::move(bytes).value();
  response.headers.emplace_back("Content-Security-Policy", content_security_policy);
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace shell
