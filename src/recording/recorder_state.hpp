#pragma once
// RecorderState: the shared state of every recording command, created once at
// start-up and kept for the life of the process.
//
// - open writers: the open microphone file of each file path, exactly as the
//   page passed the path (no normalisation: two spellings are two keys): its
//   WAV writer, and for a file of a dual recording the recording's start (until
//   the first buffer is placed) and its system-audio path. The map is guarded
//   by writers_mutex, held only to look up, file or remove an entry and never
//   across a file's I/O. A file's writes are ordered by its serial queue
//   (microphone_queue_key), so two files never wait for each other and no
//   pool thread waits for a write: an append marks its file as being written,
//   writes it outside the lock, and clears the mark; only a closer from
//   outside the queue (the system side's fault, the quit) waits on
//   file_released for a write in progress, and new appends are refused from
//   the moment it asks.
// - stopped files: the microphone files that a failed write closed, with that
//   failure's message, kept until the recording's stop (or a new file on the
//   path), so later appends fail with the same message and the stop still
//   answers. Guarded by writers_mutex too.
// - system recordings: the running system-audio recording of each file path.
//   Guarded by system_mutex, held only to file, replace or remove an entry.
// - recording watchers: the thread that stops each system-audio recording,
//   kept until it has finished and then joined. Guarded by system_mutex too.
// - faults: what went wrong during each recording, by the path of the side it
//   hit, in order, until stop_dual_recording answers with them. Guarded by
//   faults_mutex, which is taken alone and only to add or take notes, so any
//   side may call add_fault at any time.
// No operation holds two of these locks at once.

#include "common/channel.hpp"
#include "common/result.hpp"
#include "common/wav_writer.hpp"
#include "src/recording/microphone_lead.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora_lib::recording {

// One open microphone file.
struct MicrophoneFile {
  std::unique_ptr<common::wav::FloatWavWriter> writer;
  // The start of its dual recording, until the first buffer has been placed.
  std::optional<std::chrono::steady_clock::time_point> start;
  std::string system_path;  // of its dual recording; empty for a file opened alone
  std::chrono::steady_clock::time_point flushed;  // when its buffer last went to the file
  // Guarded by writers_mutex: an append is writing the file outside the lock;
  // a closer has asked for the file, so no new append begins.
  bool writing = false;
  bool closing = false;
};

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
  // The clock the microphone files are placed and flushed by; tests set their own.
  std::function<ClockReading()> clock = &ClockReading::now;

  std::mutex writers_mutex;
  std::condition_variable file_released;  // an append has cleared its file's writing mark
  std::unordered_map<std::string, std::shared_ptr<MicrophoneFile>> open_writers;
  std::unordered_map<std::string, std::string> stopped_files;

 private:
  // Before the watchers, whose recordings may still add notes as they stop.
  std::mutex faults_mutex_;
  std::unordered_map<std::string, std::vector<std::string>> faults_;

 public:
  std::mutex system_mutex;
  // Before the recordings: their stop senders go first when the state goes,
  // so every watcher has been told to stop by the time it is joined.
  std::vector<RecordingWatcher> watchers;
  std::unordered_map<std::string, SystemRecording> system_recordings;

  // Notes a fault of the recording that writes `path` (either side's file);
  // stop_dual_recording answers with it, one line per note.
  void add_fault(const std::string& path, std::string message) {
    std::lock_guard lock(faults_mutex_);
    faults_[path].push_back(std::move(message));
  }
  // The notes of `path`, in the order they came, which are forgotten.
  std::vector<std::string> take_faults(const std::string& path) {
    std::lock_guard lock(faults_mutex_);
    auto node = faults_.extract(path);
    return node.empty() ? std::vector<std::string>() : std::move(node.mapped());
  }
};

}  // namespace velmora_lib::recording
