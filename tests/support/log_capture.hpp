#pragma once
// Collects the log's lines while it lives, each followed by its newline as the
// stream would have shown it, then puts the previous sink back.

#include <mutex>
#include <string>

#include "common/log.hpp"

namespace test_support {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string out() const;
  std::string err() const;

 private:
  mutable std::mutex mutex_;
  std::string out_;
  std::string err_;
  common::log::Sink previous_;
};

}  // namespace test_support
