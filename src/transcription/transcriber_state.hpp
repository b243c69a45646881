#pragma once
// TranscriberState: the process-wide holder of an optional loaded file
// transcriber. Created empty at start-up and shared with the commands; the
// meeting transcription builds its own transcriber per turn, so only
// clear_transcriber ever takes the lock.

#include <mutex>
#include <optional>

#include "speech/transcriber/file_transcriber.hpp"

namespace velmora_lib::transcription {

struct TranscriberState {
  std::mutex lock;
  std::optional<orvale::parakeet::FileTranscriber> transcriber;
};

}  // namespace velmora_lib::transcription
