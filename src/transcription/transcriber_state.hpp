#pragma once
// TranscriberState: the process-wide holder of an optional loaded file
// transcriber. Created empty at start-up and shared with the commands; the
// meeting transcription builds its own transcriber per turn, so only
// clear_transcriber ever takes the lock.
// It also carries the stop request of quitting: once set, a running meeting
// transcription stops before its next step or turn, and later ones at once.

#include <atomic>
#include <mutex>
#include <optional>

#include "speech/transcriber/file_transcriber.hpp"

namespace velmora_lib::transcription {

struct TranscriberState {
  std::mutex lock;
  std::optional<orvale::parakeet::FileTranscriber> transcriber;

  void request_stop() { stop_requested_.store(true); }
  bool stop_requested() const { return stop_requested_.load(); }

 private:
  std::atomic<bool> stop_requested_{false};
};

}  // namespace velmora_lib::transcription
