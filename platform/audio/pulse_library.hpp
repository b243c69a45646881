#pragma once
// PulseAudio's simple API, used by system-audio capture only, opened at the
// first capture rather than at start (see common/system_library.hpp). The
// functions keep PulseAudio's own signatures.

#include "common/result.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace platform::audio {

struct PulseLibrary {
  decltype(&::pa_simple_new) simple_new;
  decltype(&::pa_simple_read) simple_read;
  decltype(&::pa_simple_free) simple_free;
  decltype(&::pa_strerror) strerror;
};

// Opened and bound on the first call, then the same for the life of the
// process; a failure ("Failed to load libpulse-simple.so.0: <cause>") is
// retried by the next call.
common::Result<const PulseLibrary*> pulse_library();

}  // namespace platform::audio
