#pragma once
// The tiny ONNX language model of tools/make_tiny_llm.py in a fresh folder, with
// its config.json changed as a test asks. Greedy answers of the model, by the
// prompt's last token: "\n" (the end of the ChatML prompt) -> "Hello world!";
// "c" -> " the th the th ..." without end; "q" -> "é" over two tokens, then
// <|endoftext|>; "z" -> "</s>k"; "w" -> " word.". A broken cache, wrong positions
// or a wrong mask make it answer "ERR" instead.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "llm/engine/llm_engine.hpp"
#include "tests/support/temp_folder.hpp"

namespace llm_engine::onnx::testing {

inline const std::filesystem::path kTinyFolder =
    std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/llm/engine/tiny_llm";
inline const std::filesystem::path kVariantFolder = std::filesystem::path(VELMORA_FIXTURE_DIR) / "tiny_llm_variants";
inline const std::filesystem::path kLayouts = std::filesystem::path(VELMORA_FIXTURE_DIR) / "tiny_llm_layouts";

inline nlohmann::json tiny_config() {
  std::ifstream in(kTinyFolder / "config.json");
  auto config = nlohmann::json::parse(in);
  config["model_file"] = (kTinyFolder / "model.onnx").string();
  config["tokenizer_file"] = (kTinyFolder / "tokenizer.json").string();
  return config;
}

// The layout's model in place (its genai_config.json beside it), random weights:
// no stop id, so every answer runs to max_new_tokens or the context's end.
inline nlohmann::json layout_config(const std::string& layout,
                                    const nlohmann::json& changes = nlohmann::json::object()) {
  nlohmann::json config = {{"engine", "onnxruntime"},
                           {"model_file", (kLayouts / layout / "model.onnx").string()},
                           {"tokenizer_file", (kTinyFolder / "tokenizer.json").string()},
                           {"chat_template", "none"},
                           {"context_length", 64},
                           {"max_new_tokens", 24},
                           {"prefill_chunk", 4},
                           {"thread_num", 1},
                           {"stop_token_ids", {2147483647}}};
  config.merge_patch(changes);
  return config;
}

struct LlmDeleter {
  void operator()(MNN::Transformer::Llm* llm) const { MNN::Transformer::Llm::destroy(llm); }
};
using LlmPtr = std::unique_ptr<MNN::Transformer::Llm, LlmDeleter>;

class TinyModelFolder {
 public:
  explicit TinyModelFolder(const nlohmann::json& config = tiny_config()) { write("config.json", config.dump(1)); }

  void write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories((folder_ / name).parent_path());
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  void copy_in(const std::filesystem::path& from, const std::string& name) const {
    std::filesystem::create_directories((folder_ / name).parent_path());
    std::filesystem::copy_file(from, folder_ / name, std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::path config_path() const { return folder_ / "config.json"; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  // A loaded engine (null when createLLM or load refused).
  LlmPtr load() const {
    LlmPtr llm(MNN::Transformer::Llm::createLLM(config_path().string()));
    if (!llm || !llm->load()) return nullptr;
    llm->generate_init(nullptr, "</s>");
    return llm;
  }

 private:
  test_support::TempFolder folder_{"tiny-llm"};
};

// Runs one turn as the binding does (response with 0, then generate(1) until stopped)
// and answers the generated text.
inline std::string answer(MNN::Transformer::Llm& llm, const std::string& prompt, int step_limit = 1000) {
  std::ostringstream discarded;
  llm.response(prompt, &discarded, nullptr, 0);
  for (int step = 0; step < step_limit && !llm.stoped(); ++step) llm.generate(1);
  return llm.getContext()->generated_text;
}

}  // namespace llm_engine::onnx::testing
