/*
 * Performs one HTTP exchange with libcurl and follows redirects itself, using a fresh easy handle
 * for each hop. An Exchange, passed as the callbacks' user pointer, collects the status line and
 * headers in on_header and streams body bytes through on_data. deliver_head runs once per hop, at
 * the first body byte or after the transfer ends. It decides whether the answer is a redirect and
 * otherwise hands the head to the caller. A redirect's target, as libcurl reports it, is checked
 * and requested next.
 */
#include "platform/plugins/http_client.hpp"

#include "platform/plugins/curl_library.hpp"
#include "platform/plugins/http_fields.hpp"
#include "platform/plugins/url_scope.hpp"

#include <memory>
#include <mutex>

namespace plugins {
namespace {

// Per-hop state shared by both callbacks and http_perform; the sink and cancel pointers refer to
// http_perform's own arguments.
struct Exchange {
  HttpResponse head;
  bool head_sent = false;
  bool redirect = false;
  bool stopped = false;
  const HeadSink* on_head;
  const BodySink* on_body;
  const std::atomic<bool>* cancel;
  const CurlLibrary* lib;
  CURL* curl;
};

// Strips trailing CR, LF and spaces and leading spaces only; tabs are kept.
std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string line(data, size * count);
  // A status line starts a new head, so headers of an earlier head in the same hop are dropped.
  // The reason follows the second space: "HTTP/1.1 404 Not Found\r\n" gives "Not Found", and
  // "HTTP/2 200\r\n" gives "".
  if (line.rfind("HTTP/", 0) == 0) {
    exchange.head.headers.clear();
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    exchange.head.status_text = second == std::string::npos ? "" : trim(line.substr(second + 1));
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    exchange.head.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  // Returning less than the given size would make libcurl abort the transfer.
  return size * count;
}

bool deliver_head(Exchange& exchange) {
  // Called for every body chunk and once more after the transfer, which covers answers without a
  // body.
  if (exchange.head_sent) return true;
  exchange.head_sent = true;
  exchange.lib->easy_getinfo(exchange.curl, CURLINFO_RESPONSE_CODE, &exchange.head.status);
  const long code = exchange.head.status;
  char* location = nullptr;
  exchange.lib->easy_getinfo(exchange.curl, CURLINFO_REDIRECT_URL, &location);
  // Only these codes together with a redirect address count as redirects; any other code is final
  // even when it carries a Location.
  exchange.redirect = location != nullptr && (code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
  if (exchange.redirect) return true;
  if (*exchange.on_head && !(*exchange.on_head)(exchange.head)) return false;
  return true;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  // Returning 0 makes libcurl abort with a write error; http_perform then reports the cancel
  // instead of that error.
  if (exchange.cancel != nullptr && exchange.cancel->load()) return 0;
  if (!deliver_head(exchange)) {
    exchange.stopped = true;
    return 0;
  }
  if (exchange.redirect) return size * count;  // a redirect's own body is dropped
  if (*exchange.on_body && !(*exchange.on_body)(data, size * count)) {
    exchange.stopped = true;
    return 0;
  }
  return size * count;
}

struct CurlFree {
  const CurlLibrary* lib;
  void operator()(CURL* curl) const { lib->easy_cleanup(curl); }
};
struct ListFree {
  const CurlLibrary* lib;
  void operator()(curl_slist* list) const { lib->slist_free_all(list); }
};

void ensure_global_init(const CurlLibrary& lib) {
  static std::once_flag once;
  // Runs once per process, with the library handle of whichever caller gets there first.
  std::call_once(once, [&lib] { lib.global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

common::Result<HttpResponse> http_perform(const HttpRequest& request, const UrlCheck& allowed, const HeadSink& on_head,
                                          const BodySink& on_body, const std::atomic<bool>* cancel) {
  if (auto fields = check_request_fields(request.method, request.headers); !fields) return fields.failure();
  auto loaded = curl_library();
  if (!loaded) return loaded.failure();
  const CurlLibrary& lib = **loaded;
  ensure_global_init(lib);
  std::string url = request.url;
  std::string method = request.method;
  // Hop 0 is the request itself, so up to 10 redirects are followed.
  for (int hop = 0; hop <= 10; ++hop) {
    if (!allowed(url)) return common::fail(url_not_allowed(url));
    std::unique_ptr<CURL, CurlFree> curl(lib.easy_init(), CurlFree{&lib});
    if (!curl) return common::fail("failed to start an HTTP request");
    std::unique_ptr<curl_slist, ListFree> headers(nullptr, ListFree{&lib});
    for (const auto& [name, value] : request.headers)
      headers.reset(lib.slist_append(headers.release(), (name + ": " + value).c_str()));
    Exchange exchange{{}, false, false, false, &on_head, &on_body, cancel, &lib, curl.get()};
    CURL* c = curl.get();
    lib.easy_setopt(c, CURLOPT_URL, url.c_str());
    lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Automatic following is off so that every target passes allowed before it is contacted.
    lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer slower than 1 byte per second for 60 seconds is aborted.
    lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    lib.easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
    lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    lib.easy_setopt(c, CURLOPT_WRITEDATA, &exchange);
    if (method == "HEAD") {
      lib.easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
      lib.easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!request.body.empty() && method != "GET" && method != "HEAD") {
      // libcurl does not copy POSTFIELDS; request.body outlives easy_perform.
      lib.easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    const CURLcode rc = lib.easy_perform(c);
    // Both flags end the transfer through a libcurl error, so they are checked first to report the
    // real reason.
    if (exchange.stopped) return common::fail("the transfer was stopped");
    if (cancel != nullptr && cancel->load()) return common::fail("the request was cancelled");
    if (rc != CURLE_OK)
      return common::fail(std::string("error sending request for url (") + url + "): " + lib.easy_strerror(rc));
    if (!deliver_head(exchange)) return common::fail("the transfer was stopped");
    if (!exchange.redirect) {
      exchange.head.url = url;
      return exchange.head;
    }
    char* location = nullptr;
    lib.easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    // location belongs to the handle, so it is copied before the handle is freed at the end of
    // this hop.
    url = location;
    // After a 303 the next request is a GET and carries no body; other redirects keep the method
    // and the body.
    if (exchange.head.status == 303 && method != "HEAD") method = "GET";
  }
  return common::fail("too many redirects for url (" + request.url + ")");
}

}  // namespace plugins
