#pragma once
// The meeting transcription: both recordings loaded and denoised, speech found
// in each, merged into turns, every turn of at least 0.3 s recognised from a
// temporary WAV file with a model loaded for that turn, then the merged
// recording and the indented transcript file written. Progress lines go to
// standard output, a turn's recognition failure to standard error.
//
// A failed turn among successful ones is left out with a warning; when every
// turn that reached recognition failed (an unloadable model folder, say), the
// command fails with the first turn's error.
//
// A stop request (the application quitting) is looked at before every step
// and every turn: the run then fails with kStoppedMessage, its temporary files
// removed and no merged recording or transcript written; the recordings stay
// as they are, so the meeting can be transcribed again.

#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/task_runtime.hpp"
#include "src/audio/speech_segment.hpp"
#include "src/segments/turn_samples.hpp"
#include "src/transcription/transcript_document.hpp"

namespace velmora_lib {

struct TranscribeMeetingArgs {
  std::string model_path;
  std::string denoise_model_path;
  std::string mic_audio_path;
  std::string system_audio_path;
  std::string audio_output_path;
  std::string transcription_output_path;
  std::string tmp_output_path;
};

namespace transcription {

inline constexpr float kShortestTurnSeconds = 0.3F;
inline constexpr const char* kStoppedMessage = "Transcription stopped: the application is quitting";

// Whether the run should stop; an empty one never asks it to.
using StopRequest = std::function<bool()>;

// Text of one WAV file of a turn, recognised with the model of a folder; the
// error's text is what the warning shows.
using TurnRecogniser =
    std::function<common::Result<std::string>(const std::string& model_path, const std::string& wav_path)>;

// The file transcriber on the runtime: a model loaded per call.
TurnRecogniser file_transcriber_recogniser(common::TaskRuntime& runtime);

common::Result<std::vector<MeetingTranscript>> transcribe_vad_segments(const std::vector<audio::SpeechSegment>& merged,
                                                                       const std::string& model_path,
                                                                       const std::string& temp_dir,
                                                                       const TurnRecogniser& recognise,
                                                                       const StopRequest& stop = {});
// The same on turns by place: each turn's samples made through `read` into one reused
// buffer just before its file is written; a failure of `read` ends the step.
common::Result<std::vector<MeetingTranscript>> transcribe_vad_segments(const std::vector<segments::PieceTurn>& merged,
                                                                       const segments::SideReader& read,
                                                                       const std::string& model_path,
                                                                       const std::string& temp_dir,
                                                                       const TurnRecogniser& recognise,
                                                                       const StopRequest& stop = {});

}  // namespace transcription

common::Result<transcription::MeetingTranscriptJson> transcribe_meeting(const TranscribeMeetingArgs& args,
                                                                        const transcription::TurnRecogniser& recognise,
                                                                        const transcription::StopRequest& stop = {});

}  // namespace velmora_lib
