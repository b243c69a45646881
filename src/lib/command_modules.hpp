#pragma once
// The command lists of each module, gathered by the command table in its order.

#include "commands/command.hpp"

#include <vector>

namespace velmora_lib {

// check_perm, request_perm.
std::vector<commands::CommandSpec> permission_commands();

// unzip.
std::vector<commands::CommandSpec> unzip_commands();

namespace recording {
// initialize_audio_file, append_audio_data, finalize_audio_file.
std::vector<commands::CommandSpec> microphone_commands();
// start_dual_recording, stop_dual_recording.
std::vector<commands::CommandSpec> dual_recording_commands();
}  // namespace recording

namespace transcription {
// transcribe_meeting, clear_transcriber.
std::vector<commands::CommandSpec> transcription_commands();
}  // namespace transcription

namespace llm_module {
// llm_initialize, llm_chat, llm_stop, llm_reset, llm_get_stats, llm_get_history,
// llm_get_full_history.
std::vector<commands::CommandSpec> llm_commands();
}  // namespace llm_module

}  // namespace velmora_lib
