/*
 * Serves canned HTTP replies on a loopback port that the kernel chooses, for tests that need a
 * real server to talk to. The constructor binds and listens before it starts the single worker
 * thread, so url() and port() are usable as soon as construction returns. The worker accepts one
 * connection at a time, reads the request head, records "METHOD path" under the mutex for
 * requests(), and answers from the route map or with a 404. The destructor sets the stop flag and
 * shuts the listener down, which makes the blocked accept fail so the thread returns and can be
 * joined.
 */
#pragma once
// A small HTTP server on 127.0.0.1 (an ephemeral port) for the http and
// download tests: fixed answers by path, one connection at a time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plugins::testing {

// One canned answer. When declared_length is set it replaces the body's real size in the
// Content-Length header, so the header and the bytes sent can disagree.
struct Reply {
  int status = 200;
  std::string body;
  std::optional<std::size_t> declared_length;  // a Content-Length that lies
  std::string location;                        // for redirects
};

class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, Reply> routes) : routes_(std::move(routes)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    // The port was left at 0, so the kernel picked one. getsockname reads back the port that was
    // actually bound.
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started last, so every field the worker reads is already set.
    thread_ = std::thread([this] { serve(); });
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  // Order matters here. Shutting down and closing the listener makes accept return a negative
  // value, so serve returns and join can finish.
  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    // At most 1000 connections are served. stopping_ is checked only between connections, not
    // while one is being answered.
    for (int served = 0; served < 1000 && !stopping_; ++served) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string request;
    char chunk[4096];
    // Reads until the blank line that ends the head, or until 64 KiB, and never reads a request
    // body. If recv fails or the peer closes first, the connection is dropped with no reply and
    // nothing is recorded.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const auto n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    // For "GET /a HTTP/1.1" this gives method "GET", start 4 and path "/a".
    const auto method = request.substr(0, request.find(' '));
    const auto start = method.size() + 1;
    const auto path = request.substr(start, request.find(' ', start) - start);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(method + " " + path);
    }
    auto it = routes_.find(path);
    // An unknown path gets status 404 with the 9-byte body "not found".
    const Reply reply = it != routes_.end() ? it->second : Reply{404, "not found", std::nullopt, ""};
    // The reason phrase is always "Status". Connection: close matches serve closing the socket
    // after one answer.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nConnection: close\r\n";
    head += "Content-Length: " + std::to_string(reply.declared_length.value_or(reply.body.size())) + "\r\n";
    if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
    head += "\r\n";
    send_all(client, head);
    // HEAD gets the same Content-Length header but no body bytes.
    if (method != "HEAD") send_all(client, reply.body);
  }

  // Loops over partial sends. MSG_NOSIGNAL keeps a peer that has hung up from raising SIGPIPE, and
  // any failed send just abandons the rest.
  static void send_all(int client, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const auto n = ::send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::map<std::string, Reply> routes_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor's thread writes it while the worker thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // Guards requests_ only; routes_ is read but never changed after construction.
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace plugins::testing
