#pragma once
// AppHandle: what a command receives besides its arguments: the shared state
// objects registered at start-up, the task runtime, and the event channel and
// progress channels to the page.

#include "common/json_text.hpp"
#include "common/task_runtime.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace commands {

// Delivers one event to every listener of the page, in the order of the calls.
using EventSink = std::function<void(const std::string& event, const common::JsonText& payload)>;

// Delivers one message to the page's channel `id` (the page's progress
// callbacks); it may be called from any thread.
using ChannelSink = std::function<void(std::uint64_t id, const common::JsonText& message)>;

class AppHandle {
 public:
  explicit AppHandle(common::TaskRuntime& runtime) : runtime_(runtime) {}

  // Registers a state object for the life of the process; one per type.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }

  // The registered state of type T. Asking for one that start-up did not
  // register is a programming error.
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
    return std::static_pointer_cast<T>(it->second);
  }

  void set_event_sink(EventSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
  }

  void emit(const std::string& event, const common::JsonText& payload) const {
    EventSink sink;
    {
      std::lock_guard lock(mutex_);
      sink = sink_;
    }
    if (sink) sink(event, payload);
  }

  void set_channel_sink(ChannelSink sink) {
    std::lock_guard lock(mutex_);
    channel_ = std::move(sink);
  }

  void send_to_channel(std::uint64_t id, const common::JsonText& message) const {
    ChannelSink sink;
    {
      std::lock_guard lock(mutex_);
      sink = channel_;
    }
    if (sink) sink(id, message);
  }

  common::TaskRuntime& runtime() const { return runtime_; }

 private:
  common::TaskRuntime& runtime_;
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  EventSink sink_;
  ChannelSink channel_;
};

}  // namespace commands
