#include "platform/audio/pulse_library.hpp"

#include "common/system_library.hpp"

#include <mutex>

namespace platform::audio {

common::Result<const PulseLibrary*> pulse_library() {
  static std::mutex lock;
  static PulseLibrary pulse;
  static bool bound = false;
  std::lock_guard guard(lock);
  if (!bound) {
    // pa_strerror is libpulse's; the lookup reaches it through libpulse-simple's own dependency.
    auto library = common::SystemLibrary::open("libpulse-simple.so.0");
    if (!library) return library.failure();
    PulseLibrary found{};
    for (auto status :
         {library->bind("pa_simple_new", found.simple_new), library->bind("pa_simple_read", found.simple_read),
          library->bind("pa_simple_free", found.simple_free), library->bind("pa_strerror", found.strerror)})
      if (!status) return status.failure();
    pulse = found;
    bound = true;
  }
  return &pulse;
}

}  // namespace platform::audio
