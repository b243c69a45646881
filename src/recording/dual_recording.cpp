#include "src/recording/dual_recording.hpp"

#include "capture/system_audio/audio_recorder.hpp"
#include "common/log.hpp"
#include "src/lib/command_modules.hpp"
#include "src/recording/microphone_recording.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora_lib::recording {
namespace {

using Clock = std::chrono::steady_clock;

const orvale::RecordingConfig kSystemRecordingConfig{48000, 1, 32, false};

// Joins the watchers whose recording has finished: each has only its return left.
void join_finished_watchers(RecorderState& state) {
  std::vector<RecordingWatcher> finished;
  {
    std::lock_guard lock(state.system_mutex);
    auto& watchers = state.watchers;
    for (auto it = watchers.begin(); it != watchers.end();) {
      if (it->finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ++it;
        continue;
      }
      finished.push_back(std::move(*it));
      it = watchers.erase(it);
    }
  }
  // Joined here, as `finished` goes, outside the lock.
}

// Notes each capture event for the stop's answer and tells the page of it.
// A capture that ended or resumed is a warning; a failed write ends the
// recording: the microphone side is closed before the page hears of it, so
// its next append already fails. `told` is set once a failed write is noted.
orvale::audio_capture::CaptureListener fault_listener(RecorderState& state, const std::string& path,
                                                      FaultReport report, std::shared_ptr<std::atomic<bool>> told) {
  using Kind = orvale::audio_capture::CaptureEvent::Kind;
  return [&state, path, report = std::move(report), told = std::move(told)](
             const orvale::audio_capture::CaptureEvent& event) {
    state.add_fault(path, event.message);
    const bool ends = event.kind == Kind::write_failed;
    if (ends) {
      (void)close_microphone_after_system_fault(state, path, event.message);
      told->store(true);
    }
    if (!report || event.kind == Kind::not_resumed) return;
    try {
      report({"system", path, event.message, ends});
    } catch (const std::exception& e) {
      common::log::warning(std::string("⚠️  Failed to report a recording fault: ") + e.what());
    }
  };
}

// Starts the recorder now, then leaves it to a watcher thread, kept in the
// state, that waits for the stop signal and stops it.
common::Result<SystemRecording> launch_system_recording(RecorderState& state, const std::string& path,
                                                        Clock::time_point origin, FaultReport report) {
  join_finished_watchers(state);
  auto recorder = std::make_unique<orvale::AudioRecorder>();
  auto told = std::make_shared<std::atomic<bool>>(false);
  recorder->set_capture_listener(fault_listener(state, path, std::move(report), told));
  if (auto started = recorder->start_recording_with_config(path, kSystemRecordingConfig, origin); !started) {
    common::log::warning(std::string("Failed to start system audio recording: ") + started.error());
    return common::fail("Failed to start system audio recording: " + started.error());
  }
  common::log::progress(std::string("🔴 System audio recording started for file: ") + path);
  auto [stop_sender, stop_receiver] = common::make_channel<bool>();
  std::promise<common::Status> done;
  std::shared_future<common::Status> finished = done.get_future().share();
  std::jthread watcher(
      [path, recorder = std::move(recorder), stop = std::move(stop_receiver), done = std::move(done),
       told = std::move(told)]() mutable {
        stop.recv();  // a stop message, or every sender dropped
        common::log::progress(std::string("📡 Received stop signal for system audio recording: ") + path);
        common::Status stopped = recorder->stop_recording();
        if (!stopped)
          common::log::warning(std::string("Failed to stop system audio recording: ") + stopped.error());
        else
          common::log::progress(std::string("⏹️ System audio recording stopped for file: ") + path);
        recorder.reset();
        stop.reset();
        // A failed write was noted when it happened: the stop names it once.
        done.set_value(told->load() ? common::Status() : stopped);
      });
  {
    std::lock_guard lock(state.system_mutex);
    state.watchers.push_back({std::move(watcher), finished});
  }
  return SystemRecording{std::move(stop_sender), std::move(finished)};
}

void signal_stop(SystemRecording& recording) {
  recording.stop_sender.send(true);
  recording.stop_sender.reset();
}

std::string duration_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

common::Status await_stopped(const SystemRecording& recording, const std::string& path, Clock::time_point deadline,
                             std::chrono::milliseconds wait) {
  if (recording.finished.wait_until(deadline) != std::future_status::ready)
    return common::fail("System audio file was not finalized within " + duration_text(wait) + ": " + path);
  if (const common::Status& stopped = recording.finished.get(); !stopped)
    return common::fail("Failed to stop system audio recording: " + stopped.error());
  return {};
}

std::optional<SystemRecording> take_system_recording(RecorderState& state, const std::string& path) {
  std::lock_guard lock(state.system_mutex);
  auto node = state.system_recordings.extract(path);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

std::string arg(const nlohmann::json& args, const char* key) { return args.at(key).get<std::string>(); }

}  // namespace

common::Result<std::string> start_system_audio_recording(RecorderState& state, const std::string& path,
                                                         Clock::time_point origin, FaultReport report) {
  if (const auto parent = std::filesystem::path(path).parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return common::fail("Failed to create directory: " + ec.message());
  }
  if (auto running = take_system_recording(state, path)) {
    signal_stop(*running);
    if (auto stopped = await_stopped(*running, path, Clock::now() + kSystemStopWait, kSystemStopWait); !stopped)
      common::log::warning(std::string("⚠️  ") + stopped.error());
  }
  (void)state.take_faults(path);  // a recording that was never stopped leaves its notes
  auto launched = launch_system_recording(state, path, origin, std::move(report));
  if (!launched) return launched.failure();
  std::optional<SystemRecording> displaced;
  {
    std::lock_guard lock(state.system_mutex);
    auto [it, inserted] = state.system_recordings.try_emplace(path, std::move(launched).value());
    if (!inserted) {
      displaced = std::move(it->second);
      it->second = std::move(launched).value();
    }
  }
  if (displaced) signal_stop(*displaced);  // a start that raced this one: it stops on its own
  return "System audio recording started: " + path;
}

common::Result<std::string> stop_system_audio_recording(RecorderState& state, const std::string& path,
                                                        std::chrono::milliseconds wait) {
  if (auto running = take_system_recording(state, path)) {
    signal_stop(*running);
    if (auto stopped = await_stopped(*running, path, Clock::now() + wait, wait); !stopped) return stopped.failure();
  }
  return "System audio recording stopped for file: " + path;
}

common::Result<std::string> start_dual_recording(RecorderState& state, const std::string& mic_path,
                                                 const std::string& sys_path, FaultReport report) {
  if (auto opened = initialize_audio_file(state, mic_path); !opened) return opened.failure();
  (void)state.take_faults(sys_path);  // a new recording on the path
  // Both files count from this one instant: the system-audio device takes
  // its time to open, the page opens the microphone later still.
  const auto start = state.clock().steady;
  anchor_microphone_file(state, mic_path, start, sys_path);
  if (auto started = start_system_audio_recording(state, sys_path, start, std::move(report)); !started) {
    (void)finalize_audio_file(state, mic_path);
    return started.failure();
  }
  return "Dual recording started - Mic file: " + mic_path + ", System file: " + sys_path;
}

common::Result<std::string> stop_dual_recording(RecorderState& state, const std::string& mic_path,
                                                const std::string& sys_path) {
  auto system_stopped = stop_system_audio_recording(state, sys_path);
  auto closed = close_microphone_file(state, mic_path);
  if (!closed) return closed.failure();
  // What went wrong on the way: the files hold what was saved, so the stop
  // still succeeds and says what is missing.
  std::vector<std::string> faults = state.take_faults(mic_path);
  for (auto& fault : state.take_faults(sys_path)) faults.push_back(std::move(fault));
  faults.insert(faults.end(), closed->begin(), closed->end());
  if (!system_stopped) faults.push_back(system_stopped.error());
  std::string answer = "Dual recording stopped - Mic file: " + mic_path + ", System file: " + sys_path;
  for (const auto& fault : faults) answer += "\n⚠️ " + fault;
  return answer;
}

void shutdown_recordings(RecorderState& state) {
  close_every_microphone_file(state);
  std::vector<std::pair<std::string, SystemRecording>> running;
  {
    std::lock_guard lock(state.system_mutex);
    for (auto& entry : state.system_recordings) running.emplace_back(entry.first, std::move(entry.second));
    state.system_recordings.clear();
  }
  for (auto& [path, recording] : running) signal_stop(recording);
  const auto deadline = Clock::now() + kSystemStopWait;
  for (auto& [path, recording] : running)
    if (auto stopped = await_stopped(recording, path, deadline, kSystemStopWait); !stopped)
      common::log::warning(std::string("⚠️  ") + stopped.error());
  join_finished_watchers(state);
}

std::vector<commands::CommandSpec> dual_recording_commands() {
  auto run = [](auto operation) {
    return [operation](const commands::CommandCall& call) -> commands::CommandResult {
      auto result =
          operation(*call.app.state<RecorderState>(), arg(call.args, "micFilepath"), arg(call.args, "sysFilepath"));
      if (!result) return result.failure();
      return common::json_string(result.value());
    };
  };
  // Ordered with the microphone file's own commands, so a stop comes after every earlier append.
  auto key = [](const nlohmann::json& args) { return microphone_queue_key(arg(args, "micFilepath")); };
  const std::vector<commands::ArgSpec> args = {{"micFilepath", commands::ArgType::string},
                                               {"sysFilepath", commands::ArgType::string}};
  auto start = [](const commands::CommandCall& call) -> commands::CommandResult {
    // The handle outlives every recording: start-up keeps it until the process ends.
    FaultReport report = [&app = call.app](const RecordingFault& fault) {
      app.emit(kRecordingFaultEvent, fault_payload(fault));
    };
    auto result = start_dual_recording(*call.app.state<RecorderState>(), arg(call.args, "micFilepath"),
                                       arg(call.args, "sysFilepath"), std::move(report));
    if (!result) return result.failure();
    return common::json_string(result.value());
  };
  return {
      {"start_dual_recording", commands::CommandKind::task, args, start, key},
      {"stop_dual_recording", commands::CommandKind::task, args, run(stop_dual_recording), key},
  };
}

}  // namespace velmora_lib::recording
