#pragma once
// For tests: collects the log's lines while it lives, each followed by its
// newline as the stream would have shown it, then puts the previous sink back.

#include <mutex>
#include <string>

#include "common/log.hpp"

namespace common::log {

class Capture {
 public:
  Capture()
      : previous_(set_sink([this](Stream stream, std::string_view line) {
          std::lock_guard lock(mutex_);
          std::string& text = stream == Stream::out ? out_ : err_;
          text.append(line);
          text.push_back('\n');
        })) {}
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture() { set_sink(std::move(previous_)); }

  std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  mutable std::mutex mutex_;
  std::string out_;
  std::string err_;
  Sink previous_;
};

}  // namespace common::log
