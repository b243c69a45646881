#pragma once
// The table of engines behind MNN::Transformer::Llm, chosen by the "engine" key of
// a model folder's config.json. Adding an engine: one subclass of Llm and one row
// in engine_registry.cpp.

#include "llm/engine/llm_engine.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace llm_engine {

// The engine used when config.json has no "engine" key.
inline constexpr const char* kDefaultEngine = "onnxruntime";

// Makes an instance from the parsed configuration file; may throw, or answer
// null when it refuses the configuration.
using EngineFactory = std::unique_ptr<MNN::Transformer::Llm> (*)(const std::string& config_path,
                                                                 const nlohmann::json& config);

// The factory of the named engine, or null when the process lacks it.
EngineFactory find_engine(const std::string& name);

// Adds an engine for the rest of the process (tests add theirs this way). A
// name already known keeps its first engine.
void add_engine(const std::string& name, EngineFactory factory);

}  // namespace llm_engine
