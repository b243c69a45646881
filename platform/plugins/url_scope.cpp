#include "platform/plugins/url_scope.hpp"

#include "platform/plugins/path_scope.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace plugins {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value = text;
  curl_free(text);
  return value;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::optional<std::string> scope_form_of_url(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return url;
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (part(parsed.get(), CURLUPART_USER) || part(parsed.get(), CURLUPART_PASSWORD)) return std::nullopt;
  auto host = part(parsed.get(), CURLUPART_HOST);
  if (!host) return std::nullopt;
  std::string form = scheme + "://" + lower(*host);
  if (auto port = part(parsed.get(), CURLUPART_PORT)) form += ":" + *port;
  form += part(parsed.get(), CURLUPART_PATH).value_or("/");
  if (auto query = part(parsed.get(), CURLUPART_QUERY)) form += "?" + *query;
  return form;
}

bool url_allowed(const GrantedScopes& scopes, const std::string& url) {
  auto form = scope_form_of_url(url);
  return form && scope_allows(scopes, "url", *form, AppFolders{});
}

std::string url_not_allowed(const std::string& url) { return "url not allowed on the configured scope: " + url; }

}  // namespace plugins
