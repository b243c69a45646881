#pragma once
// Single instance: the first process of a user holds a lock file and listens
// on a Unix socket in a folder only that user can enter; a later launch finds
// the lock taken, sends its arguments and working folder to the first
// process and exits. Connections from other users are refused.

#include "common/result.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace shell {

struct Launch {
  std::vector<std::string> arguments;  // without the program name
  std::string working_dir;
};

class SingleInstance {
 public:
  using Handler = std::function<void(const Launch&)>;

  // Takes the lock in `dir`. `primary()` tells which side this process is.
  explicit SingleInstance(std::filesystem::path dir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool primary() const { return lock_fd_ >= 0; }

  // Primary: listens for later launches on the GLib main loop; `handler`
  // runs there. A failure leaves the process running without the check.
  common::Status listen(Handler handler);

  // Later launch: hands the launch to the primary and waits for its
  // acknowledgement (it retries while the primary is still starting).
  common::Status forward(const Launch& launch) const;

 private:
  static int on_connection(int fd, unsigned condition, void* self);

  std::filesystem::path dir_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  unsigned watch_ = 0;
  Handler handler_;
};

// Encodes a launch as one JSON line, and back.
std::string encode_launch(const Launch& launch);
common::Result<Launch> decode_launch(const std::string& line);

}  // namespace shell
