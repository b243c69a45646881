#pragma once
// Runs commands through the command table on a private runtime, with the
// recorder state registered as start-up registers it.

#include "src/lib/command_table.hpp"
#include "src/recording/recorder_state.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace recording_test {

using Bytes = std::vector<unsigned char>;

// "ok:<json>" or "err:<message>".
inline std::string answer_text(const commands::CommandResult& result) {
  return result.ok() ? "ok:" + result.value().text : "err:" + result.error();
}

// A clock the test moves by hand, for the recorder to place and flush the
// microphone files by.
class TestClock {
 public:
  velmora_lib::recording::ClockReading now() const {
    std::lock_guard lock(mutex_);
    return reading_;
  }
  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    reading_.steady += by;
    reading_.wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  }

 private:
  mutable std::mutex mutex_;
  velmora_lib::recording::ClockReading reading_ = velmora_lib::recording::ClockReading::now();
};

struct CommandHarness {
  // Before the runtime, so they outlast every task it still runs.
  std::mutex events_mutex;
  std::condition_variable events_changed;
  std::vector<std::string> events;  // "<name> <payload>", in the order sent
  common::TaskRuntime runtime{4, 2};
  commands::AppHandle app{runtime};
  std::shared_ptr<velmora_lib::recording::RecorderState> state =
      std::make_shared<velmora_lib::recording::RecorderState>();
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();

  CommandHarness() {
    app.manage(state);
    app.set_event_sink([this](const std::string& event, const common::JsonText& payload) {
      {
        std::lock_guard lock(events_mutex);
        events.push_back(event + " " + payload.text);
      }
      events_changed.notify_all();
    });
  }

  // The recorder reads `clock` from now on.
  void use_test_clock() {
    state->clock = [clock = clock] { return clock->now(); };
  }

  // Waits until `count` events have been sent, or 30 s have passed.
  bool wait_for_events(std::size_t count) {
    std::unique_lock lock(events_mutex);
    return events_changed.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() >= count; });
  }

  std::vector<std::string> events_sent() {
    std::lock_guard lock(events_mutex);
    return events;
  }

  // Dispatches now; the future carries the answer.
  std::future<std::string> send(const std::string& name, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    commands::Invocation invocation{
        name, std::move(args), [promise](commands::CommandResult result) { promise->set_value(answer_text(result)); }};
    if (!velmora_lib::dispatch_command(invocation, app)) promise->set_value("not found");
    return future;
  }

  std::string call(const std::string& name, nlohmann::json args) {
    auto future = send(name, std::move(args));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "timeout";
    return future.get();
  }
};

inline nlohmann::json floats_json(const std::vector<float>& samples) {
  nlohmann::json bytes = nlohmann::json::array();
  for (float f : samples) {
    unsigned char b[4];
    std::memcpy(b, &f, 4);
    for (unsigned char c : b) bytes.push_back(c);
  }
  return bytes;
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::uint32_t le32_at(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline std::vector<float> data_floats(const Bytes& file) {
  std::vector<float> out(file.size() > 68 ? (file.size() - 68) / 4 : 0);
  if (!out.empty()) std::memcpy(out.data(), file.data() + 68, out.size() * 4);
  return out;
}

}  // namespace recording_test
