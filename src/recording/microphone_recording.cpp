#include "src/recording/microphone_recording.hpp"

#include "common/log.hpp"
#include "src/lib/command_modules.hpp"
#include "src/recording/dual_recording.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace velmora_lib::recording {
namespace {

using common::wav::FloatWavWriter;

common::Status create_parent_folder(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return common::fail("Failed to create directory: " + ec.message());
  return {};
}

std::string seconds_of(std::uint32_t sample_bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(sample_bytes) / 4.0 / common::wav::kRecordingSampleRate);
  return text;
}

// Finalises a file taken out of the state. A tail the disk refused is lost,
// not a failure: the header describes the samples before it.
common::Result<std::vector<std::string>> finish_file(MicrophoneFile& file, const std::string& path) {
  auto done = file.writer->finish();
  if (!done) return common::fail("Failed to finalize WAV file: " + done.error());
  std::vector<std::string> warnings;
  if (done->lost_bytes > 0)
    warnings.push_back("The last " + seconds_of(done->lost_bytes) + " of " + path +
                       " could not be written: " + done->cause);
  return warnings;
}

// Takes the file of path out of the map once no append is writing it; no new
// append begins meanwhile. Null when the path has no open file.
std::shared_ptr<MicrophoneFile> take_file(RecorderState& state, std::unique_lock<std::mutex>& lock,
                                          const std::string& path) {
  while (true) {
    auto it = state.open_writers.find(path);
    if (it == state.open_writers.end()) return nullptr;
    std::shared_ptr<MicrophoneFile> file = it->second;
    file->closing = true;
    if (!file->writing) {
      state.open_writers.erase(it);
      return file;
    }
    state.file_released.wait(lock, [&] { return !file->writing; });
  }
}

// Takes the open writer of path out of the state and finalises it, so that its
// last bytes land in the old file before the path is truncated for a new one.
void close_replaced_writer(RecorderState& state, const std::string& path) {
  std::shared_ptr<MicrophoneFile> file;
  {
    std::unique_lock lock(state.writers_mutex);
    state.stopped_files.erase(path);
    file = take_file(state, lock, path);
  }
  if (!file) return;
  auto closed = finish_file(*file, path);
  if (!closed) common::log::warning("⚠️  Failed to finalize replaced WAV writer for " + path + ": " + closed.error());
}

// The open file of path, marked as being written. Its queue runs one command
// at a time, so the wait is only for a write that came from outside it.
common::Result<std::shared_ptr<MicrophoneFile>> begin_write(RecorderState& state, const std::string& path) {
  std::unique_lock lock(state.writers_mutex);
  while (true) {
    if (auto stopped = state.stopped_files.find(path); stopped != state.stopped_files.end())
      return common::fail(stopped->second);
    auto it = state.open_writers.find(path);
    if (it == state.open_writers.end() || it->second->closing)
      return common::fail("No active recording found for file: " + path);
    std::shared_ptr<MicrophoneFile> file = it->second;
    if (!file->writing) {
      file->writing = true;
      return file;
    }
    state.file_released.wait(lock, [&] { return !file->writing; });
  }
}

// Clears the writing mark. After a failed write, `failure` stops the path at
// once; the file is then handed back for finalising unless a closer waits for it.
std::shared_ptr<MicrophoneFile> end_write(RecorderState& state, const std::string& path,
                                          const std::shared_ptr<MicrophoneFile>& file,
                                          const std::string* failure = nullptr) {
  std::shared_ptr<MicrophoneFile> to_close;
  {
    std::lock_guard lock(state.writers_mutex);
    file->writing = false;
    if (failure) {
      state.stopped_files.try_emplace(path, *failure);  // a closer's message, when it came first
      if (auto it = state.open_writers.find(path);
          it != state.open_writers.end() && it->second == file && !file->closing) {
        to_close = file;
        state.open_writers.erase(it);
      }
    }
  }
  state.file_released.notify_all();
  return to_close;
}

// One buffer into an open file: after the lead-in if it is the first of a
// dual recording, then as it came; the buffer goes to the disk at least once
// a kFlushInterval.
common::Status write_buffer(MicrophoneFile& file, const ClockReading& arrival, std::optional<double> captured_at_ms,
                            std::span<const unsigned char> bytes) {
  if (file.start) {
    const std::size_t frames = bytes.size() / 4;
    if (frames == 0) return {};
    const auto captured = first_sample_time(*file.start, arrival, captured_at_ms, frames);
    const std::uint64_t lead = lead_frames(*file.start, captured);
    // A first buffer hours late: refused whole, before any of its silence goes in.
    const std::uint64_t room = file.writer->room();
    if (frames * 4 > room || lead > (room - frames * 4) / 4) return common::fail(common::wav::kSizeLimitMessage);
    if (auto silence = write_silence(*file.writer, lead); !silence) return silence;
    file.start.reset();
  }
  if (auto written = file.writer->write_sample_bytes(bytes); !written) return written;
  if (arrival.steady - file.flushed < kFlushInterval) return {};
  file.flushed = arrival.steady;
  return file.writer->flush();
}

// Ends the recording of a file whose write failed: the file closed with what
// reached the disk, the system-audio side stopped, the faults noted.
void end_recording(RecorderState& state, const std::string& path, const std::shared_ptr<MicrophoneFile>& file,
                   const std::string& message, const FaultReport& report) {
  std::vector<std::string> notes = {message};
  const std::string system_path = file ? file->system_path : std::string();
  if (file) {
    auto closed = finish_file(*file, path);
    if (!closed)
      notes.push_back(closed.error());
    else
      notes.insert(notes.end(), closed->begin(), closed->end());
  }
  common::log::warning("⚠️  Microphone recording stopped: " + message);
  for (auto& note : notes) state.add_fault(path, std::move(note));
  if (!system_path.empty())
    if (auto stopped = stop_system_audio_recording(state, system_path); !stopped)
      state.add_fault(system_path, stopped.error());
  if (report) report({"microphone", path, message, true});
}

std::string filepath_arg(const nlohmann::json& args) { return args.at("filepath").get<std::string>(); }

// The optional capturedAt: when the buffer's first sample was captured, in
// milliseconds since the Unix epoch.
common::Result<std::optional<double>> captured_at_arg(const nlohmann::json& args) {
  const auto found = args.find("capturedAt");
  if (found == args.end() || found->is_null()) return std::optional<double>();
  if (!found->is_number())
    return common::fail("invalid args `capturedAt` for command `append_audio_data`: invalid type: " +
                        std::string(found->type_name()) + ", expected a number");
  return std::optional<double>(found->get<double>());
}

std::string queue_key_of(const nlohmann::json& args) { return microphone_queue_key(filepath_arg(args)); }

}  // namespace

std::string microphone_queue_key(const std::string& path) { return "recording-file:" + path; }

common::Result<std::string> initialize_audio_file(RecorderState& state, const std::string& path) {
  if (auto made = create_parent_folder(path); !made) return made.failure();
  close_replaced_writer(state, path);
  auto writer = FloatWavWriter::create(path);
  if (!writer) return common::fail("Failed to create WAV writer: " + writer.error());
  auto file = std::make_shared<MicrophoneFile>();
  file->writer = std::make_unique<FloatWavWriter>(std::move(writer).value());
  file->flushed = state.clock().steady;
  (void)state.take_faults(path);  // a new recording on the path
  std::shared_ptr<MicrophoneFile> displaced;
  {
    std::lock_guard lock(state.writers_mutex);
    displaced = std::exchange(state.open_writers[path], std::move(file));
  }
  return "Initialized audio file: " + path;
}

void anchor_microphone_file(RecorderState& state, const std::string& path,
                            std::chrono::steady_clock::time_point start, const std::string& system_path) {
  auto file = begin_write(state, path);
  if (!file) return;
  (*file)->start = start;
  (*file)->system_path = system_path;
  end_write(state, path, *file);
}

common::Status append_audio_data(RecorderState& state, const std::string& path, std::span<const unsigned char> bytes,
                                 std::optional<double> captured_at_ms, const FaultReport& report) {
  const ClockReading arrival = state.clock();  // before any wait
  auto file = begin_write(state, path);
  if (!file) return file.failure();
  const common::Status written = write_buffer(**file, arrival, captured_at_ms, bytes);
  // A refused append took nothing: the file goes on.
  if (written || written.error() == common::wav::kSizeLimitMessage) {
    end_write(state, path, *file);
    return written ? written : common::fail("Failed to write sample: " + written.error());
  }
  const std::string message = "Failed to write sample: " + written.error();
  end_recording(state, path, end_write(state, path, *file, &message), message, report);
  return common::fail(message);
}

common::Result<std::vector<std::string>> close_microphone_file(RecorderState& state, const std::string& path) {
  std::shared_ptr<MicrophoneFile> file;
  {
    std::unique_lock lock(state.writers_mutex);
    file = take_file(state, lock, path);
    // Closed by its fault already: the fault's notes tell the rest.
    if (!file && state.stopped_files.erase(path) == 0)
      return common::fail("No active recording found for file: " + path);
  }
  if (!file) return std::vector<std::string>();
  return finish_file(*file, path);
}

std::optional<std::string> close_microphone_after_system_fault(RecorderState& state, const std::string& system_path,
                                                               const std::string& message) {
  std::string path;
  std::shared_ptr<MicrophoneFile> file;
  {
    std::unique_lock lock(state.writers_mutex);
    auto it = state.open_writers.begin();
    while (it != state.open_writers.end() && it->second->system_path != system_path) ++it;
    if (it == state.open_writers.end()) return std::nullopt;
    path = it->first;
    state.stopped_files[path] = message;  // from now on appends fail with it
    file = take_file(state, lock, path);
  }
  if (!file) return path;  // a failed append of its own closed it meanwhile
  auto closed = finish_file(*file, path);
  if (!closed) state.add_fault(path, closed.error());
  else
    for (auto& warning : *closed) state.add_fault(path, std::move(warning));
  return path;
}

void close_every_microphone_file(RecorderState& state) {
  std::vector<std::pair<std::string, std::shared_ptr<MicrophoneFile>>> files;
  {
    std::unique_lock lock(state.writers_mutex);
    while (!state.open_writers.empty()) {
      const std::string path = state.open_writers.begin()->first;
      files.emplace_back(path, take_file(state, lock, path));
    }
    state.stopped_files.clear();
  }
  for (auto& [path, file] : files) {
    if (!file) continue;
    auto done = file->writer->finish();
    if (!done)
      common::log::warning(std::string("⚠️  Failed to finalize WAV file ") + path + ": " + done.error());
    else if (done->lost_bytes > 0)
      common::log::warning(std::string("⚠️  The end of ") + path + " could not be written: " + done->cause);
  }
}

common::Result<std::string> finalize_audio_file(RecorderState& state, const std::string& path) {
  auto closed = close_microphone_file(state, path);
  if (!closed) return closed.failure();
  for (const auto& warning : *closed) common::log::warning("⚠️  " + warning);
  return "Audio saved successfully: " + path;
}

std::vector<commands::CommandSpec> microphone_commands() {
  auto text_answer = [](common::Result<std::string> result) -> commands::CommandResult {
    if (!result) return result.failure();
    return common::json_string(result.value());
  };
  return {
      {"initialize_audio_file",
       commands::CommandKind::task,
       {{"filepath", commands::ArgType::string}},
       [text_answer](const commands::CommandCall& call) {
         return text_answer(initialize_audio_file(*call.app.state<RecorderState>(), filepath_arg(call.args)));
       },
       queue_key_of},
      {"append_audio_data",
       commands::CommandKind::task,
       {{"filepath", commands::ArgType::string}, {"audioData", commands::ArgType::byte_array}},
       [](const commands::CommandCall& call) -> commands::CommandResult {
         auto captured_at = captured_at_arg(call.args);
         if (!captured_at) return captured_at.failure();
         const auto bytes = commands::byte_array_arg(call.args.at("audioData"));
         const FaultReport report = [&app = call.app](const RecordingFault& fault) {
           app.emit(kRecordingFaultEvent, fault_payload(fault));
         };
         if (auto appended = append_audio_data(*call.app.state<RecorderState>(), filepath_arg(call.args), bytes,
                                               *captured_at, report);
             !appended)
           return appended.failure();
         return common::json_null();
       },
       queue_key_of},
      {"finalize_audio_file",
       commands::CommandKind::task,
       {{"filepath", commands::ArgType::string}},
       [text_answer](const commands::CommandCall& call) {
         return text_answer(finalize_audio_file(*call.app.state<RecorderState>(), filepath_arg(call.args)));
       },
       queue_key_of},
  };
}

}  // namespace velmora_lib::recording
