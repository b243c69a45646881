/*
 * Parses the head of an HTTP/1.x request into method, target, path, query and lower-cased headers,
 * and provides lookups of headers, cookies and query values. It also formats a response whose body
 * comes either from a string or from a slice of a file.
 */
#include "tests/support/loopback/http_message.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace shell {
namespace {

// The unsigned char cast keeps tolower defined for bytes above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Only spaces and tabs are trimmed; an all-blank string gives an empty one.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string read_slice(const FileSlice& slice) {
  std::ifstream in(slice.path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(slice.offset));
  std::string bytes(slice.length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A short read, or a file that cannot be opened, leaves only the bytes actually read, possibly
  // none.
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

}  // namespace

// The name must be given in lower case, since parse_request_head stores keys that way.
std::optional<std::string> HttpRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> HttpRequest::cookie(const std::string& name) const {
  auto all = header("cookie");
  if (!all) return std::nullopt;
  std::istringstream in(*all);
  std::string item;
  while (std::getline(in, item, ';')) {
    item = trim(item);
    // Pairs are trimmed and matched by the "name=" prefix, and the first match wins: for "a=1;
    // b=2" and name b the result is "2".
    if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::optional<std::string> HttpRequest::query_value(const std::string& name) const {
  std::istringstream in(query);
  std::string item;
  while (std::getline(in, item, '&'))
    if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
  return std::nullopt;
}

std::optional<HttpRequest> parse_request_head(const std::string& head) {
  std::istringstream in(head);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  HttpRequest request;
  std::istringstream first(line);
  std::string version;
  // The request line needs three words and a version starting with HTTP/1., otherwise parsing
  // fails.
  if (!(first >> request.method >> request.target >> version) || version.rfind("HTTP/1.", 0) != 0) return std::nullopt;
  if (request.target.empty() || request.target.front() != '/') return std::nullopt;
  // Split at the first question mark: /a?x=1 gives path /a and query x=1; without one no query is
  // set.
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto colon = line.find(':');
    // A header line without a colon fails the whole head, and a repeated name keeps its last
    // value.
    if (colon == std::string::npos) return std::nullopt;
    request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return request;
}

std::string format_response(const SchemeResponse& response) {
  const std::string body = response.file ? read_slice(*response.file) : response.body;
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  out += "Content-Type: " + response.content_type + "\r\n";
  // The length comes from the body actually produced, so a short file slice still gets a matching
  // Content-Length.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n";
  for (const auto& [key, value] : response.headers) out += key + ": " + value + "\r\n";
  return out + "\r\n" + body;
}

}  // namespace shell
