/*
 * Builds the one table of PulseAudio client functions that system-audio capture calls, resolving
 * each from the shared library by its exported name. bind_all fills every field of PulseLibrary
 * from its symbol, and pulse_library hands bind_all to common::bound_once together with the
 * library's file name.
 */
#include "platform/audio/pulse_library.hpp"

#include "common/system_library.hpp"

namespace platform::audio {
namespace {

// All 25 binds run before first_failure sees their statuses, because every element of a braced
// list is evaluated first. A missing symbol therefore does not stop the later fields from being
// looked up.
common::Status bind_all(const common::SystemLibrary& library, PulseLibrary& pulse) {
  // Each PulseLibrary field needs its own line here; a field left out is never assigned by this
  // function.
  return common::first_failure({
      library.bind("pa_mainloop_new", pulse.mainloop_new),
      library.bind("pa_mainloop_get_api", pulse.mainloop_get_api),
      library.bind("pa_mainloop_iterate", pulse.mainloop_iterate),
      library.bind("pa_mainloop_prepare", pulse.mainloop_prepare),
      library.bind("pa_mainloop_poll", pulse.mainloop_poll),
      library.bind("pa_mainloop_dispatch", pulse.mainloop_dispatch),
      library.bind("pa_mainloop_wakeup", pulse.mainloop_wakeup),
      library.bind("pa_mainloop_free", pulse.mainloop_free),
      library.bind("pa_context_new", pulse.context_new),
      library.bind("pa_context_connect", pulse.context_connect),
      library.bind("pa_context_get_state", pulse.context_get_state),
      library.bind("pa_context_errno", pulse.context_errno),
      library.bind("pa_context_get_server_info", pulse.context_get_server_info),
      library.bind("pa_context_disconnect", pulse.context_disconnect),
      library.bind("pa_context_unref", pulse.context_unref),
      library.bind("pa_stream_new", pulse.stream_new),
      library.bind("pa_stream_connect_record", pulse.stream_connect_record),
      library.bind("pa_stream_get_state", pulse.stream_get_state),
      library.bind("pa_stream_peek", pulse.stream_peek),
      library.bind("pa_stream_drop", pulse.stream_drop),
      library.bind("pa_stream_disconnect", pulse.stream_disconnect),
      library.bind("pa_stream_unref", pulse.stream_unref),
      library.bind("pa_operation_get_state", pulse.operation_get_state),
      library.bind("pa_operation_unref", pulse.operation_unref),
      library.bind("pa_strerror", pulse.strerror),
  });
}

}  // namespace

// "libpulse.so.0" is the runtime soname, so no development package is needed for the library to be
// found.
common::Result<const PulseLibrary*> pulse_library() { return common::bound_once("libpulse.so.0", &bind_all); }

}  // namespace platform::audio
