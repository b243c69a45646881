#pragma once
// The capture loop: system audio from a platform::audio::CaptureSource into
// the captured-audio channel, switched on and off by ControlCommand values.
// Where the sources come from is the caller's: the recorder's are the
// Core-Audio-shaped adapter's (tap_capture.hpp).

#include "capture/system_audio/audio_capture.hpp"
#include "platform/audio/system_audio_source.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace orvale::audio_capture {

using SourceFactory = std::function<common::Result<std::unique_ptr<platform::audio::CaptureSource>>()>;

// While recording, sends a copy of `samples`, whose first was captured at
// `first_sample_ns` (nanoseconds of the steady clock), after the silence the
// state's timeline puts before it; otherwise drops them. A send the record
// task refused is reported once. Called by one thread at a time.
void deliver(AudioState& state, std::span<const float> samples, std::uint64_t first_sample_ns);

// Opens `source` and tells the state whether it opened (one that did not is
// closed at once, and the loop still obeys), then reads it on a thread of its
// own, delivering every buffer, and obeys commands until Stop or a closed
// control channel. While recording it looks every 250 ms whether the source
// still delivers; when it has failed (its server went away or stopped
// answering) the loop reports it to the state's listener, then makes a new
// source with `reopen` each second until one opens at the state's rate, and
// reports the gap, which the timeline fills with silence. At the end the
// reading thread is joined, the source closed, and both channel ends dropped.
// Blocks; no step waits on a server for more than a few seconds.
void run_capture_loop(std::unique_ptr<platform::audio::CaptureSource> source, SourceFactory reopen,
                      std::unique_ptr<AudioState> state);

}  // namespace orvale::audio_capture
