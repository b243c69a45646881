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
//
// What a crash may cost: the header is on disk, with valid sizes, from the
// creation of the file; the buffer goes to the file whenever it fills and at
// least once every kFlushInterval while appends come, and the header's sizes
// follow it. So a killed process loses at most the writer's buffer (2,048
// samples) of what its appends acknowledged.
//
// A write that fails (a full disk, the file or its folder removed) ends the
// recording at once: the file is finalised with the samples that reached the
// disk, the system-audio side of its dual recording is stopped, the faults
// are noted for the stop's answer, and the page is told ("recording-fault",
// stopped). Every later append of the path fails with the same message.

#include "commands/command.hpp"
#include "src/recording/recorder_state.hpp"
#include "src/recording/recording_fault.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora_lib::recording {

inline constexpr std::chrono::seconds kFlushInterval{1};

// The serial-queue key of a microphone file path; shared by every command that
// writes that file.
std::string microphone_queue_key(const std::string& path);

// Creates the parent folders and the file (its header on disk at once), and
// files the new writer under path.
common::Result<std::string> initialize_audio_file(RecorderState& state, const std::string& path);

// Makes the open microphone file of path the microphone side of a dual
// recording that started at `start` and writes `system_path`: its first
// buffer goes after silence for the time from `start` to that buffer's
// capture (microphone_lead.hpp), so the file shares the system-audio file's
// timeline; every later buffer follows unchanged.
void anchor_microphone_file(RecorderState& state, const std::string& path, std::chrono::steady_clock::time_point start,
                            const std::string& system_path);

// Writes `bytes` as little-endian float samples (a trailing 1 to 3 bytes are
// ignored). Refuses an append that would take the file past 4 GiB of samples.
// `captured_at_ms`: the capture time of the buffer's first sample, in
// milliseconds since the Unix epoch; only the first buffer of a dual
// recording uses it. A failed write ends the recording as above and reports
// the fault through `report`.
common::Status append_audio_data(RecorderState& state, const std::string& path, std::span<const unsigned char> bytes,
                                 std::optional<double> captured_at_ms = std::nullopt, const FaultReport& report = {});

// Removes the writer of path from the state and finalises it. Succeeds with
// the warnings of the close: samples the disk refused at the end, or the
// fault that already closed the file.
common::Result<std::vector<std::string>> close_microphone_file(RecorderState& state, const std::string& path);

// Closes the microphone file of the dual recording that writes `system_path`,
// after a fault of its system-audio side that ends the recording: the file is
// finalised with what reached the disk and its later appends fail with
// `message`. Returns the microphone file's path, if there was one open.
std::optional<std::string> close_microphone_after_system_fault(RecorderState& state, const std::string& system_path,
                                                               const std::string& message);

// For quit: finalises every open microphone file, each once its write in
// progress has ended, and forgets the files that faults closed.
void close_every_microphone_file(RecorderState& state);

// close_microphone_file as the command answers: "Audio saved successfully: <path>".
common::Result<std::string> finalize_audio_file(RecorderState& state, const std::string& path);

}  // namespace velmora_lib::recording
