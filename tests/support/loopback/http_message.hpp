#pragma once
// The small part of HTTP/1.1 that the loopback transport speaks: one
// request per connection, bodies sized by Content-Length.

#include "platform/shell/scheme_response.hpp"

#include <map>
#include <optional>
#include <string>

namespace shell {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(const std::string& lower_name) const;
  std::optional<std::string> cookie(const std::string& name) const;
  std::optional<std::string> query_value(const std::string& name) const;
};

// Parses the request line and headers (without the blank line); nullopt
// when malformed.
std::optional<HttpRequest> parse_request_head(const std::string& head);

// The full response text; file slices are read here.
std::string format_response(const SchemeResponse& response);

}  // namespace shell
