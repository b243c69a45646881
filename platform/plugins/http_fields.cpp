/*
 * Checks a request's method and headers before any connection is made. The method and each header
 * name must be non-empty HTTP tokens, and no header name may match one of three reserved names in
 * any letter case. No header value may hold CR, LF or NUL. The first failing field ends the check,
 * and its text is quoted and cut to 40 characters in the message.
 */
#include "platform/plugins/http_fields.hpp"

#include "common/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace plugins {
namespace {

constexpr std::size_t kQuotedPrefix = 40;

bool is_token(std::string_view text) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kSymbols.find(c) != std::string_view::npos;
  });
}

bool is_plain_value(std::string_view text) {
  // The explicit length 3 keeps the NUL inside the searched set.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool set_by_client(std::string_view name) {
  constexpr std::array<std::string_view, 3> kNames = {"host", "content-length", "transfer-encoding"};
  return std::any_of(kNames.begin(), kNames.end(), [&](std::string_view reserved) {
    // The four-iterator equal also requires equal lengths, so "hosts" does not count as "host".
    return std::equal(name.begin(), name.end(), reserved.begin(), reserved.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  });
}

std::string quoted_prefix(std::string_view text) {
  std::string out;
  common::json::append_quoted(out, text.substr(0, kQuotedPrefix));
  return out;
}

}  // namespace

common::Status check_request_fields(const std::string& method, const Headers& headers) {
  if (!is_token(method)) return common::fail("invalid HTTP method: " + quoted_prefix(method));
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return common::fail("invalid header name: " + quoted_prefix(name));
    if (set_by_client(name)) return common::fail("header " + name + " is set by the shell");
    if (!is_plain_value(value)) return common::fail("invalid value for header " + name + ": " + quoted_prefix(value));
  }
  return {};
}

}  // namespace plugins
