#include "src/recording/microphone_recording.hpp"

#include "common/log.hpp"
#include "src/lib/command_modules.hpp"

#include <nlohmann/json.hpp>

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

// Writes the held start of path's file, if any; the caller holds writers_mutex.
common::Status release_lead(RecorderState& state, const std::string& path, FloatWavWriter& writer) {
  auto node = state.microphone_leads.extract(path);
  if (node.empty()) return {};
  return node.mapped().release(writer);
}

// Takes the open writer of path out of the state and finalises it, so that its
// last bytes land in the old file before the path is truncated for a new one.
void close_replaced_writer(RecorderState& state, const std::string& path) {
  std::lock_guard lock(state.writers_mutex);
  auto node = state.open_writers.extract(path);
  if (node.empty()) return;
  if (auto held = release_lead(state, path, *node.mapped()); !held)
    common::log::warning(std::string("⚠️  Failed to write the held samples of replaced WAV writer for ") + path +
                         ": " + held.error());
  if (auto done = node.mapped()->finalize(); !done)
    common::log::warning(std::string("⚠️  Failed to finalize replaced WAV writer for ") + path + ": " +
                         done.error());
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
  auto owned = std::make_unique<FloatWavWriter>(std::move(writer).value());
  std::unique_ptr<FloatWavWriter> displaced;
  {
    std::lock_guard lock(state.writers_mutex);
    displaced = std::exchange(state.open_writers[path], std::move(owned));
    state.microphone_leads.erase(path);
  }
  return "Initialized audio file: " + path;
}

void anchor_microphone_file(RecorderState& state, const std::string& path,
                            std::chrono::steady_clock::time_point start) {
  std::lock_guard lock(state.writers_mutex);
  if (state.open_writers.count(path) != 0) state.microphone_leads.insert_or_assign(path, MicrophoneLead(start));
}

common::Status append_audio_data(RecorderState& state, const std::string& path, std::span<const unsigned char> bytes,
                                 std::optional<double> captured_at_ms) {
  const ClockReading arrival = ClockReading::now();  // before any wait for the lock
  std::lock_guard lock(state.writers_mutex);
  auto it = state.open_writers.find(path);
  if (it == state.open_writers.end()) return common::fail("No active recording found for file: " + path);
  if (auto lead = state.microphone_leads.find(path); lead != state.microphone_leads.end()) {
    if (auto added = lead->second.add(*it->second, arrival, captured_at_ms, bytes); !added)
      return common::fail("Failed to write sample: " + added.error());
    return {};
  }
  if (auto written = it->second->write_sample_bytes(bytes); !written)
    return common::fail("Failed to write sample: " + written.error());
  return {};
}

common::Result<std::string> finalize_audio_file(RecorderState& state, const std::string& path) {
  std::lock_guard lock(state.writers_mutex);
  auto node = state.open_writers.extract(path);
  if (node.empty()) return common::fail("No active recording found for file: " + path);
  common::Status held = release_lead(state, path, *node.mapped());
  if (auto done = node.mapped()->finalize(); !done) return common::fail("Failed to finalize WAV file: " + done.error());
  if (!held) return common::fail("Failed to finalize WAV file: " + held.error());
  return "Audio saved successfully: " + path;
}

std::vector<CommandSpec> microphone_commands() {
  auto text_answer = [](common::Result<std::string> result) -> CommandResult {
    if (!result) return result.failure();
    return common::json_string(result.value());
  };
  return {
      {"initialize_audio_file",
       CommandKind::task,
       {{"filepath", ArgType::string}},
       [text_answer](const nlohmann::json& args, AppHandle& app) {
         return text_answer(initialize_audio_file(*app.state<RecorderState>(), filepath_arg(args)));
       },
       queue_key_of},
      {"append_audio_data",
       CommandKind::task,
       {{"filepath", ArgType::string}, {"audioData", ArgType::byte_array}},
       [](const nlohmann::json& args, AppHandle& app) -> CommandResult {
         auto captured_at = captured_at_arg(args);
         if (!captured_at) return captured_at.failure();
         const auto bytes = byte_array_arg(args.at("audioData"));
         if (auto appended = append_audio_data(*app.state<RecorderState>(), filepath_arg(args), bytes, *captured_at);
             !appended)
           return appended.failure();
         return common::json_null();
       },
       queue_key_of},
      {"finalize_audio_file",
       CommandKind::task,
       {{"filepath", ArgType::string}},
       [text_answer](const nlohmann::json& args, AppHandle& app) {
         return text_answer(finalize_audio_file(*app.state<RecorderState>(), filepath_arg(args)));
       },
       queue_key_of},
  };
}

}  // namespace velmora_lib::recording
