/*
 * Recognises merged speech turns one at a time. Each turn long enough to count is written to a
 * mono float WAV in the temporary folder and handed to the recogniser along with the model folder.
 * Its text, repaired to valid UTF-8 and trimmed, is kept with the turn's times and speaker. Both
 * public overloads share the template loop and differ only in how a turn's samples reach the file:
 * either held in the segment itself, or read into one buffer that every turn reuses. The file
 * transcriber recogniser adapts the runtime's file transcription to the same function type.
 */
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "common/wav_writer.hpp"
#include "speech/transcriber/file_transcriber.hpp"
#include "src/transcription/transcribe_meeting.hpp"

namespace velmora_lib::transcription {
namespace {

// Writes mono samples at the recording rate. Each of the three stages prefixes its own error, so
// the message shows which stage broke.
common::Status write_turn_file(std::span<const float> samples, const std::string& path) {
  auto writer = common::wav::FloatWavWriter::create(path, common::wav::kRecordingSampleRate, 1);
  if (!writer.ok()) return common::fail("Failed to create temp WAV: " + writer.error());
  if (auto written = writer->write_samples(samples); !written.ok())
    return common::fail("Failed to write sample: " + written.error());
  if (auto finished = writer->finalize(); !finished.ok())
    return common::fail("Failed to finalize WAV: " + finished.error());
  return {};
}

// The recognition of the turns; `write_file(turn, path)` writes a turn's file.
template <typename Turn, typename WriteFile>
common::Result<std::vector<MeetingTranscript>> transcribe_turns(const std::vector<Turn>& merged,
                                                                const std::string& model_path,
                                                                const std::string& temp_dir,
                                                                const TurnRecogniser& recognise, const StopRequest& stop,
                                                                WriteFile write_file) {
  // Counted once so every progress line shows the same total, and that total includes turns later
  // skipped as too short.
  const std::string total = std::to_string(merged.size());
  common::log::progress("  Transcribing " + total + " conversation turns...");
  std::vector<MeetingTranscript> transcripts;
  // Counts the turns that reached recognition; together with any_recognised it tells "nothing to
  // do" apart from "everything failed".
  std::size_t attempted = 0;
  std::optional<std::string> first_error;
  bool any_recognised = false;

  for (std::size_t i = 0; i < merged.size(); ++i) {
    const Turn& segment = merged[i];
    // Short turns are skipped before the stop check, so a stop is looked at only before a turn
    // that would be written and recognised.
    if (segment.end - segment.start < kShortestTurnSeconds) continue;
    if (stop && stop()) {
      std::error_code ignored;
      std::filesystem::remove_all(temp_dir, ignored);
      return common::fail(kStoppedMessage);
    }
    // Named by the turn's position in merged, not by the number of attempts: the fourth turn, i =
    // 3, becomes temp_dir + "/temp_segment_3.wav" even when earlier turns were skipped.
    const std::string path = temp_dir + "/temp_segment_" + std::to_string(i) + ".wav";
    // A failed write, or a failed sample read in the by-place overload, ends the whole step with
    // its error, unlike a failed recognition.
    if (auto written = write_file(segment, path); !written.ok()) return written.failure();

    ++attempted;
    auto text = recognise(model_path, path);
    // A success that yields only white space still counts as recognised, but it adds no
    // transcript.
    if (text.ok()) {
      any_recognised = true;
      // Recognisers promise UTF-8; repair anything else rather than let it into the document.
      std::string trimmed = common::trim_unicode_whitespace(common::utf8::to_valid_utf8(*text));
      if (!trimmed.empty()) {
        transcripts.push_back({std::move(trimmed), segment.start, segment.end, segment.speaker});
        // Printed only for turns that gave text and whose position i + 1 is a multiple of 5, so a
        // skipped or empty turn at such a position prints nothing.
        if ((i + 1) % 5 == 0)
          common::log::progress("    Progress: " + std::to_string(i + 1) + "/" + total + " turns transcribed");
      }
    } else {
      common::log::warning("    Warning: Failed to transcribe segment " + std::to_string(i) + ": " + text.error());
      if (!first_error) first_error = text.error();
    }
    // The turn file is removed after recognition whether it succeeded or not, and a failed removal
    // is ignored.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  // first_error is always set here, because attempted > 0 with no success means every attempted
  // turn failed and the first of them stored its text. For three failed turns, the first one's
  // error is returned. When no turn was attempted (an empty list, or all turns short), the step
  // succeeds with no transcripts.
  if (attempted > 0 && !any_recognised) {
    // Nothing to keep for a look afterwards: every turn file is already gone.
    std::error_code ignored;
    std::filesystem::remove_all(temp_dir, ignored);
    return common::fail(*first_error);
  }
  common::log::progress("  Completed " + std::to_string(transcripts.size()) + " conversation turns");
  return transcripts;
}

}  // namespace

TurnRecogniser file_transcriber_recogniser(common::TaskRuntime& runtime) {
  // Captures the runtime by reference, so the runtime must outlive the returned function. Only the
  // recognised text is passed on.
  return [&runtime](const std::string& model_path, const std::string& wav_path) -> common::Result<std::string> {
    auto result = orvale::parakeet::transcribe_audio_file(model_path, wav_path, runtime);
    if (!result.ok()) return result.failure();
    return std::move(result->text);
  };
}

common::Result<std::vector<MeetingTranscript>> transcribe_vad_segments(const std::vector<audio::SpeechSegment>& merged,
                                                                       const std::string& model_path,
                                                                       const std::string& temp_dir,
                                                                       const TurnRecogniser& recognise,
                                                                       const StopRequest& stop) {
  return transcribe_turns(
      merged, model_path, temp_dir, recognise, stop,
      [](const audio::SpeechSegment& turn, const std::string& path) { return write_turn_file(turn.samples, path); });
}

common::Result<std::vector<MeetingTranscript>> transcribe_vad_segments(const std::vector<segments::PieceTurn>& merged,
                                                                       const segments::SideReader& read,
                                                                       const std::string& model_path,
                                                                       const std::string& temp_dir,
                                                                       const TurnRecogniser& recognise,
                                                                       const StopRequest& stop) {
  // Lives for the whole call and is captured by reference, so each turn overwrites the same
  // storage instead of allocating its own.
  std::vector<float> samples;  // one turn at a time, its room reused
  return transcribe_turns(merged, model_path, temp_dir, recognise, stop,
                          [&](const segments::PieceTurn& turn, const std::string& path) {
                            // A failed read returns its status unchanged, and no file is written
                            // for that turn.
                            if (auto got = segments::turn_samples(turn, read, samples); !got) return got;
                            return write_turn_file(samples, path);
                          });
}

}  // namespace velmora_lib::transcription
