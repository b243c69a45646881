#pragma once
// RecorderState: the shared state of every recording command, created once at
// start-up and kept for the life of the process.
//
// - open writers: the open microphone WAV writer of each file path, exactly as
//   the page passed the path (no normalisation: two spellings are two keys).
//   Guarded by writers_mutex, which is held across the file writes of an
//   append and a finalisation.
// No operation holds two of the state's locks at once.

#include "common/wav_writer.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora_lib::recording {

struct RecorderState {
  std::mutex writers_mutex;
  std::unordered_map<std::string, std::unique_ptr<common::wav::FloatWavWriter>> open_writers;
};

}  // namespace velmora_lib::recording
