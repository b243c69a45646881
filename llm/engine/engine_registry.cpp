#include "llm/engine/engine_registry.hpp"

#include "llm/engine/onnx_engine.hpp"
#include "llm/engine/scripted_engine.hpp"

#include <utility>

namespace llm_engine {
namespace {

struct EngineEntry {
  const char* name;
  EngineFactory factory;
};

constexpr EngineEntry kEngines[] = {
    {"onnxruntime", &onnx::create_onnx_engine},
    {"scripted", &scripted::create_scripted_engine},
};

}  // namespace

EngineFactory find_engine(const std::string& name) {
  for (const auto& entry : kEngines)
    if (name == entry.name) return entry.factory;
  return nullptr;
}

}  // namespace llm_engine
