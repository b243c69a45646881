#pragma once
// PulseAudio's client library, used by system-audio capture only, opened at
// the first capture rather than at start (see common/system_library.hpp).
// Only the asynchronous API with a main loop that its caller drives: every
// wait on the server is then a poll whose time-out the caller sets. The
// functions keep PulseAudio's own signatures.

#include "common/result.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/stream.h>

namespace platform::audio {

struct PulseLibrary {
  decltype(&::pa_mainloop_new) mainloop_new;
  decltype(&::pa_mainloop_get_api) mainloop_get_api;
  decltype(&::pa_mainloop_iterate) mainloop_iterate;
  decltype(&::pa_mainloop_prepare) mainloop_prepare;
  decltype(&::pa_mainloop_poll) mainloop_poll;
  decltype(&::pa_mainloop_dispatch) mainloop_dispatch;
  decltype(&::pa_mainloop_wakeup) mainloop_wakeup;
  decltype(&::pa_mainloop_free) mainloop_free;
  decltype(&::pa_context_new) context_new;
  decltype(&::pa_context_connect) context_connect;
  decltype(&::pa_context_get_state) context_get_state;
  decltype(&::pa_context_errno) context_errno;
  decltype(&::pa_context_get_server_info) context_get_server_info;
  decltype(&::pa_context_disconnect) context_disconnect;
  decltype(&::pa_context_unref) context_unref;
  decltype(&::pa_stream_new) stream_new;
  decltype(&::pa_stream_connect_record) stream_connect_record;
  decltype(&::pa_stream_get_state) stream_get_state;
  decltype(&::pa_stream_peek) stream_peek;
  decltype(&::pa_stream_drop) stream_drop;
  decltype(&::pa_stream_disconnect) stream_disconnect;
  decltype(&::pa_stream_unref) stream_unref;
  decltype(&::pa_operation_get_state) operation_get_state;
  decltype(&::pa_operation_unref) operation_unref;
  decltype(&::pa_strerror) strerror;
};

// Opened and bound on the first call, then the same for the life of the
// process; a failure ("Failed to load libpulse.so.0: <cause>") is retried by
// the next call.
common::Result<const PulseLibrary*> pulse_library();

}  // namespace platform::audio
