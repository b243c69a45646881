#pragma once
// Microphone recording: the page streams its microphone samples into a WAV
// file of the recording format (48,000 Hz mono 32-bit float, 68-byte
// extensible header) through three commands:
//   initialize_audio_file {filepath}            -> "Initialized audio file: <path>"
//   append_audio_data     {filepath, audioData[, capturedAt]} -> null
//   finalize_audio_file   {filepath}            -> "Audio saved successfully: <path>"
//
// All three commands of one path share one serial queue, decided as each call
// arrives, so appends are written in arrival order and a finalise never
// overtakes an earlier append. Re-initialising an open path finalises and
// closes the old writer before the file is created again.

#include "commands/command.hpp"
#include "src/recording/recorder_state.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora_lib::recording {

// The serial-queue key of a microphone file path; shared by every command that
// writes that file.
std::string microphone_queue_key(const std::string& path);

// Creates the parent folders and the file, and files the new writer under path.
common::Result<std::string> initialize_audio_file(RecorderState& state, const std::string& path);

// Puts the open microphone file of path on the clock of a recording that
// started at `start`: its first buffers are held back (microphone_lead.hpp)
// and then written after silence for the time from `start` to the capture of
// the first, so the file shares the system-audio file's timeline however long
// the microphone took to open and its buffers took to come.
void anchor_microphone_file(RecorderState& state, const std::string& path, std::chrono::steady_clock::time_point start);

// Writes `bytes` as little-endian float samples (a trailing 1 to 3 bytes are
// ignored). Refuses an append that would take the file past 4 GiB of samples.
// `captured_at_ms`: when the page took the buffer, less its length, in
// milliseconds since the Unix epoch; only the held start of a file uses it.
common::Status append_audio_data(RecorderState& state, const std::string& path, std::span<const unsigned char> bytes,
                                 std::optional<double> captured_at_ms = std::nullopt);

// Removes the writer of path from the state and finalises it.
common::Result<std::string> finalize_audio_file(RecorderState& state, const std::string& path);

}  // namespace velmora_lib::recording
