/*
 * Runs a meeting transcription from start to end. It checks the four input paths, loads and
 * conditions the microphone and system recordings, detects speech runs on both, and merges them
 * into turns held by place. It then recognises each turn and writes the merged 48 kHz WAV and the
 * indented JSON transcript. The stop request is polled between steps, and each poll that finds it
 * set fails with kStoppedMessage. Turn samples are read back from the recordings through two
 * SideReaders: one serves recognition and one serves the merged file.
 */
#include "src/transcription/transcribe_meeting.hpp"
#include "common/log.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "src/audio/load_audio.hpp"
#include "src/audio/speech_detection.hpp"
#include "src/segments/merged_recording.hpp"
#include "src/segments/turn_merging.hpp"

namespace velmora_lib {
namespace {

namespace fs = std::filesystem;
using transcription::MeetingTranscript;

std::string two_decimals(float value) {
  char text[64];
  // snprintf cuts longer text at the 64-byte buffer.
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
  return text;
}

bool path_exists(const std::string& path) {
  // A filesystem error counts as missing, so an unreadable path is reported as not found.
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// Checked in the order model, denoise model, microphone, system; the first missing path becomes
// the failure.
common::Status check_inputs(const TranscribeMeetingArgs& args) {
  if (!path_exists(args.model_path)) return common::fail("Model file not found: " + args.model_path);
  if (!path_exists(args.denoise_model_path)) return common::fail("Model file not found: " + args.denoise_model_path);
  if (!path_exists(args.mic_audio_path)) return common::fail("Microphone audio file not found: " + args.mic_audio_path);
  if (!path_exists(args.system_audio_path))
    return common::fail("System audio file not found: " + args.system_audio_path);
  return {};
}

bool is_empty_file(const std::string& path) {
  std::error_code ec;
  // Only a size read without error and equal to 0 counts as empty; on error the size check alone
  // would not be enough, so ec is tested too.
  return fs::file_size(path, ec) == 0 && !ec;
}

// Held only where it must be: the detection reads it again, block by block (a side
// at another rate from its resampled samples, kept beside the temporary files).
// A file of 0 bytes (a recording that died before its header reached the
// disk) is a side with nothing said, so the other side is still transcribed.
common::Result<audio::ConditionedRecording> load_recording(const std::string& path, const std::string& denoiser,
                                                           const std::string& scratch_folder) {
  if (is_empty_file(path)) {
    common::log::warning("⚠️  The recording is empty (0 bytes), nothing to transcribe in it: " + path);
    return audio::ConditionedRecording::empty();
  }
  auto recording = audio::ConditionedRecording::open(path, denoiser, scratch_folder);
  // A failed open is returned unchanged.
  if (!recording.ok()) return recording;
  common::log::progress("  Loaded " + std::to_string(recording->size()) + " samples (" +
                        two_decimals(static_cast<float>(recording->size()) / 48000.0F) + "s)");
  return recording;
}

// The turns by place: their samples stay in the recordings until a step needs them.
common::Result<std::vector<segments::PieceTurn>> find_turns(audio::ConditionedRecording& mic,
                                                            audio::ConditionedRecording& system) {
  common::log::progress("\nStep 2: Detecting speech segments...");
  // Both recordings are scanned together at the VAD rate; the runs keep their place in each
  // recording, so merging needs no sample copies.
  auto runs = audio::detect_speech_runs_side_by_side(mic, system, audio::kVadSampleRate);
  if (!runs.ok()) return runs.failure();
  common::log::progress("Found " + std::to_string(runs->user.size()) + " user speech segments");
  common::log::progress("Found " + std::to_string(runs->remote.size()) + " remote speech segments");
  // A side with no speech is allowed; only both sides being empty fails.
  if (runs->user.empty() && runs->remote.empty()) return common::fail("No speech detected in either audio file!");

  common::log::progress("\nStep 3: Merging segments...");
  // Both offsets are 0, so runs keep the recordings' own times before the timeline is compacted.
  auto merged = segments::merge_runs(std::move(runs->user), std::move(runs->remote), 0.0F, 0.0F);
  common::log::progress("Total segments: " + std::to_string(merged.size()));
  return merged;
}

common::Result<std::vector<MeetingTranscript>> recognise_turns(const std::vector<segments::PieceTurn>& merged,
                                                               const segments::SideReader& read,
                                                               const TranscribeMeetingArgs& args,
                                                               const transcription::TurnRecogniser& recognise,
                                                               const transcription::StopRequest& stop) {
  common::log::progress("\nStep 4: Transcribing conversation turns...");
  const auto started = std::chrono::steady_clock::now();
  // Temporary files go in a temp folder under tmp_output_path. The folder is removed only after
  // recognition succeeds and is kept when it fails, since that return comes first.
  const std::string temp_dir = args.tmp_output_path + "/temp";
  std::error_code created;
  fs::create_directories(temp_dir, created);
  // create_directories reports no error when the folder already exists.
  if (created) return common::fail("Failed to create temp directory: " + created.message());

  auto transcripts = transcription::transcribe_vad_segments(merged, read, args.model_path, temp_dir, recognise, stop);
  if (!transcripts.ok()) return transcripts;
  std::error_code ignored;
  // A failure to remove the temp folder is ignored and does not fail the transcription.
  fs::remove_all(temp_dir, ignored);
  const auto elapsed = std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
  common::log::progress("  Transcription completed in " + two_decimals(elapsed) + "s");
  return transcripts;
}

common::Status write_transcript_file(const transcription::MeetingTranscriptJson& document, const std::string& path) {
  const std::string text = transcription::write_transcript(document, common::json::Layout::indented);
  // Each later step runs only while the stream is still good, and the cause is taken from errno
  // after the open, the write or the close fails.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out) out.close();
  if (!out) return common::fail("Failed to write JSON file: " + std::string(std::strerror(errno)));
  return {};
}

}  // namespace

common::Result<transcription::MeetingTranscriptJson> transcribe_meeting(const TranscribeMeetingArgs& args,
                                                                        const transcription::TurnRecogniser& recognise,
                                                                        const transcription::StopRequest& stop) {
  // Without a stop callback, the run is never stopped.
  const auto stopped = [&] { return stop && stop(); };
  common::log::progress("\n=== Meeting Transcription ===");
  common::log::progress("Model: " + args.model_path);
  common::log::progress("Microphone audio: " + args.mic_audio_path);
  common::log::progress("System audio: " + args.system_audio_path);
  common::log::progress("Audio Output path: " + args.audio_output_path);
  common::log::progress("Transcription Output path: " + args.transcription_output_path);
  if (auto checked = check_inputs(args); !checked.ok()) return checked.failure();
  if (stopped()) return common::fail(transcription::kStoppedMessage);
  // Only both files being empty fails here; one empty side loads as an empty recording, and the
  // other is still transcribed.
  if (is_empty_file(args.mic_audio_path) && is_empty_file(args.system_audio_path))
    return common::fail("No audio in either recording: " + args.mic_audio_path + " and " + args.system_audio_path +
                        " are empty");

  common::log::progress("Step 1: Loading audio files...");
  common::log::progress("Loading microphone audio...");
  auto mic = load_recording(args.mic_audio_path, args.denoise_model_path, args.tmp_output_path);
  if (!mic.ok()) return mic.failure();
  if (stopped()) return common::fail(transcription::kStoppedMessage);
  common::log::progress("Loading system audio...");
  auto system = load_recording(args.system_audio_path, args.denoise_model_path, args.tmp_output_path);
  if (!system.ok()) return system.failure();

  if (stopped()) return common::fail(transcription::kStoppedMessage);
  auto merged = find_turns(*mic, *system);
  if (!merged.ok()) return merged.failure();
  // side maps kUserSide to the microphone and any other value to the system recording; it and the
  // readers capture mic and system by reference, so they must not outlive this call.
  const auto side = [&](std::uint8_t which) -> audio::ConditionedRecording& {
    return which == segments::kUserSide ? *mic : *system;
  };
  const segments::SideReader read = [&](std::uint8_t which, std::size_t first, std::span<float> out) {
    // read goes through read_run_samples; it feeds recognition.
    return audio::read_run_samples(side(which), first, out);
  };
  // The merged recording quantises each sample itself, to the segments' own values.
  const segments::SideReader read_conditioned = [&](std::uint8_t which, std::size_t first, std::span<float> out) {
    // Reads the recording's samples directly; the merged file then comes out the same as from
    // segment samples, as the merged-recording contract states.
    return side(which).read(first, out);
  };
  if (stopped()) return common::fail(transcription::kStoppedMessage);
  auto transcripts = recognise_turns(*merged, read, args, recognise, stop);
  if (!transcripts.ok()) return transcripts.failure();
  if (stopped()) return common::fail(transcription::kStoppedMessage);

  std::string full_conversation;
  // Turn texts are joined by single spaces in turn order; an empty list gives an empty string.
  for (std::size_t i = 0; i < transcripts->size(); ++i) {
    if (i > 0) full_conversation += ' ';
    full_conversation += (*transcripts)[i].text;
  }

  common::log::progress("\nStep 5: Saving merged audio...");
  // The merged WAV is written after recognition, so a failure here discards the transcripts, and
  // the JSON is written only after the audio has been saved.
  if (auto saved = segments::save_merged_audio(*merged, read_conditioned, args.audio_output_path); !saved.ok())
    return saved.failure();
  common::log::progress("Merged audio saved to: " + args.audio_output_path);

  auto document = transcription::create_json_output(*transcripts, full_conversation);
  // A write failure comes after the merged audio is already on disk, which stays in place.
  if (auto written = write_transcript_file(document, args.transcription_output_path); !written.ok())
    return written.failure();
  common::log::progress("\nTranscript saved to: " + args.transcription_output_path);
  common::log::progress("\u2713 Meeting transcription complete!");
  // The document is returned as well as written to the transcription output path.
  return document;
}

}  // namespace velmora_lib
