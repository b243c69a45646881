#pragma once
// murmeld::Error: the detector's only failure, a frame of a length it cannot judge.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace murmeld {

struct Error {
  std::size_t refused_size = 0;
  // The sizes for frames of 10, 20 and 30 ms.
  std::array<std::uint16_t, 3> valid_sizes{};

  // "invalid frame size of {} samples; valid sizes are {} samples (10ms), ..."
  std::string display() const;
};

// A speech decision, or the error that refused the frame.
class Prediction {
 public:
  Prediction(bool speech) : speech_(speech) {}
  Prediction(Error error) : error_(error), failed_(true) {}

  bool ok() const { return !failed_; }
  bool is_speech() const { return !failed_ && speech_; }
  const Error& error() const { return error_; }

 private:
  bool speech_ = false;
  Error error_;
  bool failed_ = false;
};

}  // namespace murmeld
