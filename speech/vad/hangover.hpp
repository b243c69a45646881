#pragma once
// The hangover of the detector: after speech the answer stays at speech for a few
// frames, longer after a run of more than 6 speech frames.

#include <cstdint>

namespace murmeld {

class Hangover {
 public:
  // The answer for a frame whose speech flag is `speech`, with the over-hang limits
  // for runs of up to 6 frames (`short_limit`) and of more (`long_limit`).
  bool decide(bool speech, std::int16_t short_limit, std::int16_t long_limit) {
    if (speech) {
      speech_run_ = static_cast<std::int16_t>(speech_run_ + 1);
      if (speech_run_ > 6) {
        speech_run_ = 6;
        remaining_ = long_limit;
      } else {
        remaining_ = short_limit;
      }
      return true;
    }
    speech_run_ = 0;
    if (remaining_ > 0) {
      remaining_ = static_cast<std::int16_t>(remaining_ - 1);
      return true;
    }
    return false;
  }

  void reset() { *this = Hangover{}; }

 private:
  std::int16_t remaining_ = 0;
  std::int16_t speech_run_ = 0;
};

}  // namespace murmeld
