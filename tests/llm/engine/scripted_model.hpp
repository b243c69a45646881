#pragma once
// A model folder for the scripted engine, for tests: a fresh folder holding a
// config.json with the given script, and the control that logs the engine's
// calls. The latch is opened and the folder removed when it goes away.

#include "tests/llm/engine/scripted_control.hpp"
#include "tests/llm/engine/scripted_engine.hpp"
#include "tests/support/temp_folder.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace llm_engine::scripted::testing {

// A script for ScriptedModel: the "script" object of config.json.
using Script = nlohmann::json;

class ScriptedModel {
 public:
  explicit ScriptedModel(nlohmann::json script = nlohmann::json::object()) {
    install_scripted_engine();
    const std::string name = folder_.path().filename().string();
    script["control"] = name;
    control_ = ScriptControl::named(name);
    write_config({{"engine", "scripted"}, {"script", script}});
  }
  ScriptedModel(const ScriptedModel&) = delete;
  ScriptedModel& operator=(const ScriptedModel&) = delete;
  ~ScriptedModel() { control_->open(); }

  void write_config(const nlohmann::json& config) const { std::ofstream(folder_ / "config.json") << config.dump(); }

  const std::filesystem::path& folder() const { return folder_.path(); }
  std::string config_path() const { return (folder_ / "config.json").string(); }
  ScriptControl& control() const { return *control_; }
  std::vector<std::string> calls() const { return control_->calls(); }
  // How many logged calls begin with the prefix ("generate", "getContext", ...).
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& call : calls())
      if (call.rfind(prefix, 0) == 0) ++n;
    return n;
  }

 private:
  test_support::TempFolder folder_{"llm"};
  std::shared_ptr<ScriptControl> control_;
};

}  // namespace llm_engine::scripted::testing
