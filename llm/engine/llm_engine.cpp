/*
 * Creates engines from a JSON configuration file: it reads and checks the file, takes the "engine"
 * key or the default name, and hands the path and parsed JSON to the factory registered under that
 * name. Ownership goes to the caller as a raw pointer, to be released by `destroy`.
 */
#include "llm/engine/llm_engine.hpp"

#include "llm/engine/engine_registry.hpp"

#include "common/json_bounds.hpp"
#include "common/log.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace MNN::Transformer {
namespace {

// The parsed configuration file, or a discarded value when it cannot be read.
nlohmann::json read_config(const std::string& config_path) {
  // The error code keeps `is_regular_file` from throwing; a missing or non-regular path leaves the
  // stream unopened and is reported below.
  std::error_code ec;
  std::ifstream in;
  if (std::filesystem::is_regular_file(config_path, ec)) in.open(config_path, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  if (!in.is_open() || in.bad()) {
    common::log::warning("LLM engine: cannot read configuration '" + config_path + "'");
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  // Parsed without exceptions: invalid JSON yields a discarded value.
  auto config = nlohmann::json::parse(text.str(), nullptr, false);
  if (config.is_discarded() || !config.is_object()) {
    common::log::warning("LLM engine: configuration '" + config_path + "' is not a JSON object");
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  // The engines copy and walk it recursively.
  if (!common::json_depth_within(config)) {
    common::log::warning("LLM engine: configuration '" + config_path + "' is " + common::json_too_deep_text());
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return config;
}

}  // namespace

Llm* Llm::createLLM(const std::string& config_path) {
  auto config = read_config(config_path);
  // Every failure is already logged, so only null is returned.
  if (config.is_discarded()) return nullptr;
  const auto engine_key = config.find("engine");
  std::string engine = llm_engine::kDefaultEngine;
  if (engine_key != config.end()) {
    if (!engine_key->is_string()) {
      common::log::warning("LLM engine: \"engine\" in '" + config_path + "' is not a text");
      return nullptr;
    }
    engine = engine_key->get<std::string>();
  }
  auto factory = llm_engine::find_engine(engine);
  if (factory == nullptr) {
    common::log::warning("LLM engine: this build has no engine \"" + engine + "\" (named by '" + config_path + "')");
    return nullptr;
  }
  // The factory's unique_ptr is released; the caller must free the instance with `destroy`.
  return factory(config_path, config).release();
}

// Deleting null does nothing, so null is accepted.
void Llm::destroy(Llm* llm) { delete llm; }

}  // namespace MNN::Transformer
