/*
 * Gives the scripted engine and its tests one shared ScriptControl per name, so each side finds
 * the same object from the name alone. It logs calls under one mutex and runs a one-way latch: the
 * engine thread marks itself held in hold() and waits until open() or a timeout, while the test
 * thread observes that state through wait_until_held().
 */
#include "tests/llm/engine/scripted_control.hpp"

#include <map>
#include <utility>

namespace llm_engine::scripted {

std::shared_ptr<ScriptControl> ScriptControl::named(const std::string& name) {
  // Function-local statics keep every control for the life of the process, so the same name always
  // returns the same object.
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<ScriptControl>> registry;
  std::lock_guard lock(registry_mutex);
  auto& control = registry[name];
  if (!control) control = std::make_shared<ScriptControl>();
  return control;
}

std::vector<std::string> ScriptControl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptControl::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void ScriptControl::hold(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  held_ = true;
  // Notifies before waiting so that a test blocked in wait_until_held wakes while the engine sits
  // at the latch.
  changed_.notify_all();
  changed_.wait_for(lock, limit, [this] { return open_; });
  // Cleared whether the latch opened or the limit ran out, so wait_until_held sees only a hold
  // that is still waiting.
  held_ = false;
}

bool ScriptControl::wait_until_held(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return held_; });
}

void ScriptControl::open() {
  std::lock_guard lock(mutex_);
  // Never reset, so once opened, every later hold passes at once.
  open_ = true;
  changed_.notify_all();
}

}  // namespace llm_engine::scripted
