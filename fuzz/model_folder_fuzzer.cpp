// A language-model folder's three settings files on hostile text: config.json,
// genai_config.json and generation_config.json, the input's parts split at NUL
// bytes in that order (an empty part: the file is absent). Reading them fails
// with a message or gives a configuration; it never throws.

#include "common/json_bounds.hpp"
#include "input_parts.hpp"
#include "llm/engine/onnx_engine_config.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// One folder for the whole run, with the model and tokenizer files both layouts look for.
const fs::path& folder() {
  static const fs::path path = [] {
    char pattern[] = "/tmp/velmora_model_folder_fuzz_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    const fs::path made(pattern);
    fs::create_directories(made / "onnx");
    for (const char* name : {"model.onnx", "tokenizer.json", "onnx/model_q4.onnx"}) std::ofstream(made / name).put('\0');
    return made;
  }();
  return path;
}

void put(const char* name, std::string_view text) {
  std::error_code ec;
  fs::remove(folder() / name, ec);
  if (!text.empty()) std::ofstream(folder() / name, std::ios::binary).write(text.data(), std::streamsize(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto first = velmora_fuzz::split_at_nul(data, size);
  const auto rest = velmora_fuzz::split_at_nul(reinterpret_cast<const std::uint8_t*>(first.tail.data()), first.tail.size());
  put("genai_config.json", rest.head);
  put("generation_config.json", rest.tail);
  const auto config = nlohmann::json::parse(first.head, nullptr, false);
  if (config.is_discarded() || !config.is_object() || !common::json_depth_within(config)) return 0;
  auto read = llm_engine::onnx::read_engine_config(folder() / "config.json", config);
  if (read) {
    (void)llm_engine::onnx::merge_engine_settings(*read, std::string(first.head));
    if (read->kv_buffer.max_length > llm_engine::onnx::kMaxKvBufferLength) std::abort();
  }
  return 0;
}
