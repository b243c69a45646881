#pragma once
// Dual recording: the microphone file (filled by the page through the
// microphone commands) and the system-audio file (filled by an
// orvale::AudioRecorder), started and stopped together:
//   start_dual_recording {micFilepath, sysFilepath}
//     -> "Dual recording started - Mic file: <M>, System file: <S>"
//   stop_dual_recording  {micFilepath, sysFilepath}
//     -> "Dual recording stopped - Mic file: <M>, System file: <S>"
//
// Promises:
// - start fails when either half cannot start; the microphone file it opened
//   is then finalised, so a failed start leaves nothing open.
// - stop answers only once the system-audio file is finalised (at most
//   kSystemStopWait; past it the answer is an error naming the file), so the
//   files can be read as soon as it answers. Its answer carries one line
//   "\n⚠️ <message>" for each system-audio fault of that recording.
// - A start on a system path that is still recording stops that recording,
//   and waits for it, before the new one starts.

#include "commands/app_handle.hpp"
#include "src/recording/recorder_state.hpp"

#include <chrono>
#include <string>

namespace velmora_lib::recording {

inline constexpr std::chrono::milliseconds kSystemStopWait{10'000};

// The event that tells the page of a recording fault, with the payload
// {"source", "file_path", "message", "stopped"}. For system audio: sent with
// "stopped": false when capture ends (the audio server went away or stopped
// answering; the recording reconnects) and again when it resumes, naming the
// gap the file holds as silence. Each such message is also a line of the
// stop's answer: "\n⚠️ " + message.
inline constexpr const char* kRecordingFaultEvent = "recording-fault";

// Starts a system-audio recording of path: "System audio recording started: <path>".
// Its file counts from `origin`; its faults go to `emit`, when given.
common::Result<std::string> start_system_audio_recording(
    RecorderState& state, const std::string& path,
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now(), EventSink emit = {});

// Stops the system-audio recording of path, if any, and waits at most `wait`
// for its file: "System audio recording stopped for file: <path>".
common::Result<std::string> stop_system_audio_recording(RecorderState& state, const std::string& path,
                                                        std::chrono::milliseconds wait = kSystemStopWait);

common::Result<std::string> start_dual_recording(RecorderState& state, const std::string& mic_path,
                                                 const std::string& sys_path, EventSink emit = {});
common::Result<std::string> stop_dual_recording(RecorderState& state, const std::string& mic_path,
                                                const std::string& sys_path);

// For quit and SIGINT/SIGTERM: finalises every open microphone writer, then
// stops every system-audio recording, waiting at most kSystemStopWait in all.
// Not async-signal-safe: call it from an ordinary thread (the shell's
// signal watch), never from a signal handler.
void shutdown_recordings(RecorderState& state);

}  // namespace velmora_lib::recording
