#include "platform/shell/page_scheme.hpp"

#include <string>

#include "common/log.hpp"

namespace shell {

std::string page_content_security_policy(const AssetMap& assets) {
  std::string scripts = "script-src 'self'";
  for (const auto& page : assets.inline_script_hashes())
    for (const auto& hash : page.hashes) scripts += " " + std::string(hash);
  return scripts + "; object-src 'none'; base-uri 'self'";
}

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
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

SchemeResponse serve_page(const AssetMap& assets, std::string_view path, std::string_view method,
                          const std::string& content_security_policy) {
  if (method != "GET" && method != "HEAD") return text_response(405, "Method Not Allowed", "method not allowed");
  const auto decoded = percent_decode(path);
  if (!decoded) return text_response(400, "Bad Request", "malformed path");
  const AssetEntry* entry = assets.resolve(*decoded);
  if (entry == nullptr) return text_response(404, "Not Found", "not found");
  auto bytes = brotli_decompress(assets.compressed(*entry));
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
