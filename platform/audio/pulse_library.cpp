#include "platform/audio/pulse_library.hpp"

#include "common/system_library.hpp"

namespace platform::audio {
namespace {

common::Status bind_all(const common::SystemLibrary& library, PulseLibrary& pulse) {
  // pa_strerror is libpulse's; the lookup reaches it through libpulse-simple's own dependency.
  return common::first_failure(
      {library.bind("pa_simple_new", pulse.simple_new), library.bind("pa_simple_read", pulse.simple_read),
       library.bind("pa_simple_free", pulse.simple_free), library.bind("pa_strerror", pulse.strerror)});
}

}  // namespace

common::Result<const PulseLibrary*> pulse_library() { return common::bound_once("libpulse-simple.so.0", &bind_all); }

}  // namespace platform::audio
