#pragma once
// One HTTP exchange over libcurl for the http and download plug-ins. Only
// http and https are spoken; redirects are followed by hand, at most 10, and
// each new address must pass the caller's check before it is requested. A
// method or header that breaks the rules of http_fields.hpp is refused before
// any connection.

#include "common/result.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plugins {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct HttpResponse {
  long status = 0;
  std::string status_text;
  Headers headers;
  std::string url;  // after redirects
};

using UrlCheck = std::function<bool(const std::string& url)>;
// Called once the final answer's headers are in, before any body byte.
using HeadSink = std::function<bool(const HttpResponse& head)>;
// Takes body bytes of the final answer; false stops the transfer.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

common::Result<HttpResponse> http_perform(const HttpRequest& request, const UrlCheck& allowed, const HeadSink& on_head,
                                          const BodySink& on_body, const std::atomic<bool>* cancel = nullptr);

}  // namespace plugins
