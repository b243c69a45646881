/*
 * Registers the two transcription commands. One reads seven string paths from its JSON arguments
 * and runs the meeting transcription with the runtime's file transcriber and the shared state's
 * stop flag, returning the document as compact JSON. The other drops any loaded transcriber while
 * holding the state's lock.
 */
#include <nlohmann/json.hpp>

#include <mutex>

#include "common/log.hpp"
#include "src/lib/command_modules.hpp"
#include "src/transcription/transcribe_meeting.hpp"
#include "src/transcription/transcriber_state.hpp"

namespace velmora_lib::transcription {
namespace {

// at() throws for a missing key. The brace order follows the fields of TranscribeMeetingArgs, so
// the two must change together.
TranscribeMeetingArgs meeting_args(const nlohmann::json& args) {
  return {args.at("modelPath").get<std::string>(),       args.at("denoiseModelPath").get<std::string>(),
          args.at("micAudioPath").get<std::string>(),    args.at("systemAudioPath").get<std::string>(),
          args.at("audioOutputPath").get<std::string>(), args.at("transcriptionOutputPath").get<std::string>(),
          args.at("tmpOutputPath").get<std::string>()};
}

commands::CommandResult run_transcribe_meeting(const commands::CommandCall& call) {
  const auto state = call.app.state<TranscriberState>();
  auto transcript = transcribe_meeting(meeting_args(call.args), file_transcriber_recogniser(call.app.runtime()),
                                       [state] { return state->stop_requested(); });
  if (!transcript.ok()) return transcript.failure();
  return to_json_text(*transcript);
}

commands::CommandResult run_clear_transcriber(const commands::CommandCall& call) {
  auto state = call.app.state<TranscriberState>();
  // Holding the lock during the reset keeps other holders of the lock from using the transcriber
  // while it is destroyed. Resetting an empty one does nothing.
  std::lock_guard guard(state->lock);
  state->transcriber.reset();
  common::log::progress("\u2713 Transcriber cleared");
  return common::json_null();
}

}  // namespace

std::vector<commands::CommandSpec> transcription_commands() {
  // These keys must stay the same as the ones meeting_args reads.
  const std::vector<commands::ArgSpec> meeting_keys = {
      {"modelPath", commands::ArgType::string},       {"denoiseModelPath", commands::ArgType::string},
      {"micAudioPath", commands::ArgType::string},    {"systemAudioPath", commands::ArgType::string},
      {"audioOutputPath", commands::ArgType::string}, {"transcriptionOutputPath", commands::ArgType::string},
      {"tmpOutputPath", commands::ArgType::string}};
  return {
      {"transcribe_meeting", commands::CommandKind::task, meeting_keys, run_transcribe_meeting, nullptr},
      {"clear_transcriber", commands::CommandKind::task, {}, run_clear_transcriber, nullptr},
  };
}

}  // namespace velmora_lib::transcription
