#pragma once
// RecorderState: the shared state of every recording command, created once at
// start-up and kept for the life of the process.
//
// - open writers: the open microphone WAV writer of each file path, exactly as
//   the page passed the path (no normalisation: two spellings are two keys).
//   Guarded by writers_mutex, which is held across the file writes of an
//   append and a finalisation.
// - microphone leads: for an open microphone file of a dual recording, its
//   timeline: the recording's start, the buffers held back until the start
//   is placed, and where the next buffer falls. Guarded by writers_mutex too.
// - system recordings: the running system-audio recording of each file path.
//   Guarded by system_mutex, held only to file, replace or remove an entry.
// - recording watchers: the thread that stops each system-audio recording,
//   kept until it has finished and then joined. Guarded by system_mutex too.
// - fault notes: what went wrong in each recording (capture that ended or
//   resumed after a gap), by file path, kept until its stop answers with
//   them. Guarded by faults_mutex, held only to add or take notes.
// No operation holds two of these locks at once.

#include "common/channel.hpp"
#include "common/result.hpp"
#include "common/wav_writer.hpp"
#include "src/recording/microphone_lead.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmora_lib::recording {

// The handle of one running system-audio recording.
struct SystemRecording {
  // One message (or dropping the last sender) tells the recording to stop.
  common::Sender<bool> stop_sender;
  // Ready once the recording has stopped and its file is finalised; carries
  // the recorder's stop outcome.
  std::shared_future<common::Status> finished;
};

// The thread that waits for a recording's stop signal and stops it;
// `finished` is made ready as its last step.
struct RecordingWatcher {
  std::jthread thread;
  std::shared_future<common::Status> finished;
};

struct RecorderState {
  std::mutex writers_mutex;
  std::unordered_map<std::string, std::unique_ptr<common::wav::FloatWavWriter>> open_writers;
  std::unordered_map<std::string, MicrophoneLead> microphone_leads;
  // Before the watchers, whose recordings may still add notes as they stop.
  std::mutex faults_mutex;
  std::unordered_map<std::string, std::vector<std::string>> faults;
  std::mutex system_mutex;
  // Before the recordings: their stop senders go first when the state goes,
  // so every watcher has been told to stop by the time it is joined.
  std::vector<RecordingWatcher> watchers;
  std::unordered_map<std::string, SystemRecording> system_recordings;

  void add_fault(const std::string& path, std::string message) {
    std::lock_guard lock(faults_mutex);
    faults[path].push_back(std::move(message));
  }
  // The notes of path, in the order they came; none are left.
  std::vector<std::string> take_faults(const std::string& path) {
    std::lock_guard lock(faults_mutex);
    auto node = faults.extract(path);
    return node.empty() ? std::vector<std::string>{} : std::move(node.mapped());
  }
};

}  // namespace velmora_lib::recording
