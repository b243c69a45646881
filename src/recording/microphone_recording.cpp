#include "src/recording/microphone_recording.hpp"

#include "src/lib/command_modules.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace velmora_lib::recording {
namespace {

using common::wav::FloatWavWriter;

constexpr std::uint32_t kRate = common::wav::kRecordingSampleRate;

common::Status create_parent_folder(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return common::fail("Failed to create directory: " + ec.message());
  return {};
}

// Takes the open writer of path out of the state and finalises it, so that its
// last bytes land in the old file before the path is truncated for a new one.
void close_replaced_writer(RecorderState& state, const std::string& path) {
  std::lock_guard lock(state.writers_mutex);
  auto node = state.open_writers.extract(path);
  if (node.empty()) return;
  if (auto done = node.mapped()->finalize(); !done)
    std::cerr << (std::string("⚠️  Failed to finalize replaced WAV writer for ") + path + ": " + done.error() +
                  "\n");
}

// A page buffer reaches us just after its last sample was captured, so its
// first sample was captured its own length earlier. The silence is a whole
// number of such buffers, so the file stays made of whole page buffers.
common::Status write_lead_silence(FloatWavWriter& writer, std::chrono::steady_clock::time_point start,
                                  std::size_t buffer_frames) {
  using namespace std::chrono;
  if (buffer_frames == 0) return {};
  const auto captured = steady_clock::now() - duration_cast<steady_clock::duration>(
                                                  duration<double>(static_cast<double>(buffer_frames) / kRate));
  if (captured <= start) return {};
  const double lead = duration<double>(captured - start).count() * kRate / static_cast<double>(buffer_frames);
  auto frames = static_cast<std::uint64_t>(lead + 0.5) * buffer_frames;
  const std::vector<float> silence(kRate);  // a second at a time
  for (; frames > 0; frames -= std::min<std::uint64_t>(frames, kRate))
    if (auto written = writer.write_samples(std::span<const float>(silence).first(
            static_cast<std::size_t>(std::min<std::uint64_t>(frames, kRate))));
        !written)
      return written;
  return {};
}

std::string filepath_arg(const nlohmann::json& args) { return args.at("filepath").get<std::string>(); }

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
    state.microphone_starts.erase(path);
  }
  return "Initialized audio file: " + path;
}

void anchor_microphone_file(RecorderState& state, const std::string& path, std::chrono::steady_clock::time_point start) {
  std::lock_guard lock(state.writers_mutex);
  if (state.open_writers.count(path) != 0) state.microphone_starts[path] = start;
}

common::Status append_audio_data(RecorderState& state, const std::string& path, std::span<const unsigned char> bytes) {
  std::lock_guard lock(state.writers_mutex);
  auto it = state.open_writers.find(path);
  if (it == state.open_writers.end()) return common::fail("No active recording found for file: " + path);
  if (auto start = state.microphone_starts.extract(path); !start.empty())
    if (auto padded = write_lead_silence(*it->second, start.mapped(), bytes.size() / 4); !padded)
      return common::fail("Failed to write sample: " + padded.error());
  if (auto written = it->second->write_sample_bytes(bytes); !written)
    return common::fail("Failed to write sample: " + written.error());
  return {};
}

common::Result<std::string> finalize_audio_file(RecorderState& state, const std::string& path) {
  std::lock_guard lock(state.writers_mutex);
  auto node = state.open_writers.extract(path);
  if (node.empty()) return common::fail("No active recording found for file: " + path);
  state.microphone_starts.erase(path);
  if (auto done = node.mapped()->finalize(); !done) return common::fail("Failed to finalize WAV file: " + done.error());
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
         const auto bytes = byte_array_arg(args.at("audioData"));
         if (auto appended = append_audio_data(*app.state<RecorderState>(), filepath_arg(args), bytes); !appended)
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
