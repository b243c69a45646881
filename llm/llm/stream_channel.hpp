#pragma once
// A bounded channel with one sending and one receiving end. Sending waits while
// the channel is full and fails once the receiving end is gone; receiving waits
// for a message and answers none once the sending end is gone and nothing is left.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace llm::llm {

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t room) : capacity(room) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> messages;
  std::size_t capacity;
  bool sender_alive = true;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender&&) = delete;
  ChannelSender(const ChannelSender&) = delete;
  ~ChannelSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    state_->changed.notify_all();
  }

  // False when the receiving end is gone; the message is then dropped.
  bool send(T message) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] {
      return !state_->receiver_alive || state_->messages.size() < state_->capacity;
    });
    if (!state_->receiver_alive) return false;
    state_->messages.push_back(std::move(message));
    state_->changed.notify_all();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&& other) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) = delete;
  ChannelReceiver(const ChannelReceiver&) = delete;
  ~ChannelReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->messages.clear();
    state_->changed.notify_all();
  }

  // The next message; none once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return !state_->messages.empty() || !state_->sender_alive; });
    if (state_->messages.empty()) return std::nullopt;
    T message = std::move(state_->messages.front());
    state_->messages.pop_front();
    state_->changed.notify_all();
    return message;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace llm::llm
