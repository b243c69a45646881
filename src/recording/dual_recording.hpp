#pragma once
// Dual recording: the microphone file (filled by the page through the
// microphone commands) and the system-audio file (filled by an
// orvale::AudioRecorder), started and stopped together:
//   start_dual_recording {micFilepath, sysFilepath}
//     -> "Dual recording started - Mic file: <M>, System file: <S>"
//   stop_dual_recording  {micFilepath, sysFilepath}
//     -> "Dual recording stopped - Mic file: <M>, System file: <S>"
//        followed, when anything went wrong during the recording, by one line
//        "\n⚠️ <message>" per fault (RecorderState::add_fault)
//
// Promises:
// - start fails when either half cannot start; the microphone file it opened
//   is then finalised, so a failed start leaves nothing open.
// - stop answers only once the system-audio file is finalised (at most
//   kSystemStopWait; past it a fault line names the file), so the files can
//   be read as soon as it answers.
// - stop succeeds whenever the microphone file is closed, also after a fault
//   already closed it and stopped the system side (microphone_recording.hpp):
//   what reached the disk is kept, and the fault lines say what is missing.
// - A start on a system path that is still recording stops that recording,
//   and waits for it, before the new one starts.

#include "src/recording/recorder_state.hpp"
#include "src/recording/recording_fault.hpp"

#include <chrono>
#include <string>

namespace velmora_lib::recording {

inline constexpr std::chrono::milliseconds kSystemStopWait{10'000};

// Starts a system-audio recording of path: "System audio recording started: <path>".
// Its file counts from `origin`. Its faults are noted for the stop's answer
// and told through `report` (source "system"):
// - capture ended (the audio server went away or stopped answering; the
//   recording reconnects) and capture resumed, naming the gap the file holds
//   as silence: stopped false;
// - a write to its file failed (a full disk): the recording ends at once on
//   both sides, the microphone file of its dual recording closed with what
//   reached the disk (close_microphone_after_system_fault): stopped true.
common::Result<std::string> start_system_audio_recording(
    RecorderState& state, const std::string& path,
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now(), FaultReport report = {});

// Stops the system-audio recording of path, if any, and waits at most `wait`
// for its file: "System audio recording stopped for file: <path>".
common::Result<std::string> stop_system_audio_recording(RecorderState& state, const std::string& path,
                                                        std::chrono::milliseconds wait = kSystemStopWait);

common::Result<std::string> start_dual_recording(RecorderState& state, const std::string& mic_path,
                                                 const std::string& sys_path, FaultReport report = {});
common::Result<std::string> stop_dual_recording(RecorderState& state, const std::string& mic_path,
                                                const std::string& sys_path);

// For quit and SIGINT/SIGTERM: finalises every open microphone writer, then
// stops every system-audio recording, waiting at most kSystemStopWait in all.
// Not async-signal-safe: call it from an ordinary thread (the shell's
// signal watch), never from a signal handler.
void shutdown_recordings(RecorderState& state);

}  // namespace velmora_lib::recording
