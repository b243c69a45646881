#include <nlohmann/json.hpp>

#include <mutex>

#include "common/log.hpp"
#include "src/lib/command_modules.hpp"
#include "src/transcription/transcribe_meeting.hpp"
#include "src/transcription/transcriber_state.hpp"

namespace velmora_lib::transcription {
namespace {

TranscribeMeetingArgs meeting_args(const nlohmann::json& args) {
  return {args.at("modelPath").get<std::string>(),       args.at("denoiseModelPath").get<std::string>(),
          args.at("micAudioPath").get<std::string>(),    args.at("systemAudioPath").get<std::string>(),
          args.at("audioOutputPath").get<std::string>(), args.at("transcriptionOutputPath").get<std::string>(),
          args.at("tmpOutputPath").get<std::string>()};
}

CommandResult run_transcribe_meeting(const nlohmann::json& args, AppHandle& app) {
  const auto state = app.state<TranscriberState>();
  auto transcript = transcribe_meeting(meeting_args(args), file_transcriber_recogniser(app.runtime()),
                                       [state] { return state->stop_requested(); });
  if (!transcript.ok()) return transcript.failure();
  return to_json_text(*transcript);
}

CommandResult run_clear_transcriber(const nlohmann::json&, AppHandle& app) {
  auto state = app.state<TranscriberState>();
  std::lock_guard guard(state->lock);
  state->transcriber.reset();
  common::log::progress("\u2713 Transcriber cleared");
  return common::json_null();
}

}  // namespace

std::vector<CommandSpec> commands() {
  const std::vector<ArgSpec> meeting_keys = {
      {"modelPath", ArgType::string},       {"denoiseModelPath", ArgType::string},
      {"micAudioPath", ArgType::string},    {"systemAudioPath", ArgType::string},
      {"audioOutputPath", ArgType::string}, {"transcriptionOutputPath", ArgType::string},
      {"tmpOutputPath", ArgType::string}};
  return {
      {"transcribe_meeting", CommandKind::task, meeting_keys, run_transcribe_meeting, nullptr},
      {"clear_transcriber", CommandKind::task, {}, run_clear_transcriber, nullptr},
  };
}

}  // namespace velmora_lib::transcription
