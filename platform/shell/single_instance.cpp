/*
 * Keeps one running process per user. The constructor tries an exclusive non-blocking flock on a
 * lock file in a private folder, and the holder becomes primary and serves a Unix stream socket
 * beside it from the GLib main loop. A later process connects and sends its launch as one JSON
 * line, then waits for an "ok" or "error" line. Connections from another user id are closed
 * unread. The destructor removes the watch, closes and unlinks the socket, and closes the lock
 * file.
 */
#include "platform/shell/single_instance.hpp"

#include "platform/shell/app_paths.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace shell {
namespace {

// Caps a launch line at 1 MiB: read_line stops once at least this much has arrived without a line
// feed.
constexpr std::size_t kMaxLaunchBytes = 1 << 20;

std::string socket_path(const std::filesystem::path& dir) { return (dir / "instance.sock").string(); }

bool fill_address(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus the terminating zero that memset already left, so a path of
  // sizeof sun_path bytes or more is refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  // The timeouts keep a silent peer from blocking the main loop or the forwarding process; a
  // timed-out recv or send returns an error that ends the exchange.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to the first line feed.
bool read_line(int fd, std::string& line) {
  char buffer[4096];
  while (line.size() < kMaxLaunchBytes) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Bytes after the first line feed are dropped, because each connection carries one line.
    line.append(buffer, static_cast<std::size_t>(n));
    if (const auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string encode_launch(const Launch& launch) {
  nlohmann::json j = {{"args", launch.arguments}, {"cwd", launch.working_dir}};
  // Invalid UTF-8 is replaced rather than throwing, and the compact dump escapes control
  // characters, so the only raw line feed is the one that ends the line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

common::Result<Launch> decode_launch(const std::string& line) {
  // Parsed without exceptions, so malformed text gives a discarded value that fails the is_object
  // check.
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("args") || !j["args"].is_array() || !j.contains("cwd") || !j["cwd"].is_string())
    return common::fail("Malformed launch message");
  Launch launch;
  for (const auto& arg : j["args"]) {
    if (!arg.is_string()) return common::fail("Malformed launch message");
    launch.arguments.push_back(arg.get<std::string>());
  }
  launch.working_dir = j["cwd"].get<std::string>();
  return launch;
}

SingleInstance::SingleInstance(std::filesystem::path dir) : dir_(std::move(dir)) {
  // Any failure here leaves lock_fd_ at -1, so primary() is false and the process acts as a later
  // launch.
  if (!ensure_private_dir(dir_)) return;
  const int fd = ::open((dir_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // With LOCK_NB a lock that is already held fails at once. The descriptor is kept open, because
  // closing it would release the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  lock_fd_ = fd;
}

SingleInstance::~SingleInstance() {
  if (watch_ != 0) g_source_remove(watch_);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path(dir_).c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

common::Status SingleInstance::listen(Handler handler) {
  if (!primary()) return common::fail("Single instance: not the first process");
  handler_ = std::move(handler);
  const std::string path = socket_path(dir_);
  sockaddr_un address;
  if (!fill_address(path, address)) return common::fail("Single instance: socket path too long: " + path);
  ::unlink(path.c_str());  // left by a process that ended without cleaning up; we hold the lock
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) return common::fail(std::string("Single instance: socket: ") + std::strerror(errno));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 8) != 0) {
    const std::string cause = std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    return common::fail("Single instance: cannot listen on " + path + ": " + cause);
  }
  // The watch calls on_connection on the main loop whenever the listening socket is readable, so
  // handler_ runs on that thread.
  watch_ =
      g_unix_fd_add(listen_fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_connection), this);
  return {};
}

int SingleInstance::on_connection(int fd, unsigned, void* self) {
  auto* instance = static_cast<SingleInstance*>(self);
  const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return G_SOURCE_CONTINUE;
  ucred peer{};
  socklen_t length = sizeof peer;
  std::string line;
  // SO_PEERCRED gives the connecting process's credentials. Only a peer with this process's user
  // id is read; any other is closed without an answer.
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid()) {
    set_timeouts(client, 2);
    if (read_line(client, line)) {
      auto launch = decode_launch(line);
      // The reply goes out before the handler runs, so the forwarding process does not wait on the
      // handler's work.
      write_all(client, launch ? "ok\n" : "error\n");
      if (launch && instance->handler_) instance->handler_(*launch);
    }
  }
  ::close(client);
  return G_SOURCE_CONTINUE;
}

common::Status SingleInstance::forward(const Launch& launch) const {
  sockaddr_un address;
  const std::string path = socket_path(dir_);
  if (!fill_address(path, address)) return common::fail("Single instance: socket path too long: " + path);
  std::string cause = "no answer";
  // The first process may still be starting: try for up to 10 s.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Each attempt uses a new socket, and the last connect error becomes the reported cause.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return common::fail(std::string("Single instance: socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      set_timeouts(fd, 10);
      std::string answer;
      // Success needs the whole line sent and an answer line exactly "ok". An "error" answer or a
      // timeout fails at once, without retrying.
      const bool ok = write_all(fd, encode_launch(launch)) && read_line(fd, answer) && answer == "ok";
      ::close(fd);
      if (ok) return {};
      return common::fail("Single instance: the running process did not take the launch");
    }
    cause = std::strerror(errno);
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return common::fail("Single instance: cannot reach the running process: " + cause);
}

}  // namespace shell
