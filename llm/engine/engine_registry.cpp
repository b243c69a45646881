/*
 * Finds engine factories by name, first in the fixed kEngines table and then among those added at
 * run time under a mutex. Built-in names therefore always win.
 */
#include "llm/engine/engine_registry.hpp"

#include "llm/engine/onnx_engine.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace llm_engine {
namespace {

struct EngineEntry {
  const char* name;
  EngineFactory factory;
};

constexpr EngineEntry kEngines[] = {
    {"onnxruntime", &onnx::create_onnx_engine},
};

struct AddedEngines {
  std::mutex mutex;
  std::vector<std::pair<std::string, EngineFactory>> engines;
};

AddedEngines& added_engines() {
  // Made on first use, so engines can be added at any point in the process.
  static AddedEngines added;
  return added;
}

}  // namespace

EngineFactory find_engine(const std::string& name) {
  for (const auto& entry : kEngines)
    if (name == entry.name) return entry.factory;
  auto& added = added_engines();
  std::lock_guard lock(added.mutex);
  for (const auto& [added_name, factory] : added.engines)
    if (name == added_name) return factory;
  return nullptr;
}

void add_engine(const std::string& name, EngineFactory factory) {
  // Looked up before taking the lock, because find_engine takes the same non-recursive mutex
  // itself.
  if (find_engine(name) != nullptr) return;
  auto& added = added_engines();
  std::lock_guard lock(added.mutex);
  added.engines.emplace_back(name, factory);
}

}  // namespace llm_engine
