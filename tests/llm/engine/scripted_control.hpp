#pragma once
// The test side of the scripted engine: a process-wide channel, named by the
// script's "control" key, that records every call the engine receives and holds
// a generation open at a latch until the test opens it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace llm_engine::scripted {

class ScriptControl {
 public:
  // The control of that name, made on first use and kept for the process.
  static std::shared_ptr<ScriptControl> named(const std::string& name);

  // Every call so far, oldest first, one line each ("load", "generate 1", ...).
  std::vector<std::string> calls() const;
  void record(std::string call);

  // Engine side: waits at the latch until it is opened (at most `limit`, so a
  // test that forgets to open it fails instead of hanging).
  void hold(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Test side: true once a generation waits at the latch (within `limit`).
  bool wait_until_held(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Opens the latch for good: a waiting generation goes on, later ones pass.
  void open();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  bool held_ = false;
  bool open_ = false;
};

}  // namespace llm_engine::scripted
