/*
 * Installs a sink that appends each line plus a newline to the out or err text under the mutex,
 * and restores the previous sink on destruction.
 */
#include "tests/support/log_capture.hpp"

#include <utility>

namespace test_support {

using common::log::Stream;

LogCapture::LogCapture()
    : previous_(common::log::set_sink([this](Stream stream, std::string_view line) {
        std::lock_guard lock(mutex_);
        std::string& text = stream == Stream::out ? out_ : err_;
        text.append(line);
        text.push_back('\n');
      })) {}

LogCapture::~LogCapture() { common::log::set_sink(std::move(previous_)); }

std::string LogCapture::out() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string LogCapture::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

}  // namespace test_support
