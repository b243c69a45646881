#pragma once
// A thread-safe queue with sending ends and one receiving end: the hand-over
// between the capture callback, the capture loop and the record task, and the
// language model's answer stream.
//
// - Senders may be copied; when the last sender is dropped the channel closes
//   for the receiver, which still takes what is queued before it sees closed.
// - When the receiver is dropped, every later send fails with
//   "sending on a closed channel" and the value is dropped.
// - Without a capacity, send never waits for the receiver to take a value;
//   with one, send waits while the channel holds that many values.
// - Every end takes the channel's one mutex, holding it only to push, pop or
//   count (never across a wait), and an unbounded send may allocate. So a
//   send is short but neither lock-free nor allocation-free: a real-time
//   thread that sends (a capture callback) can be held up for as long as
//   another end holds the mutex for one such step, or while a dropped
//   receiver frees the values still queued.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace common {

inline constexpr const char* kClosedChannelText = "sending on a closed channel";

namespace detail {
template <class T>
struct ChannelCore {
  explicit ChannelCore(std::optional<std::size_t> limit) : capacity(limit) {}
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable room;  // a bounded sender waits here while the queue is full
  std::optional<std::size_t> capacity;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (the value is dropped).
  bool send(T value) const {
    if (!core_) return false;
    {
      std::unique_lock lock(core_->mutex);
      if (core_->capacity)
        core_->room.wait(lock, [&] { return !core_->receiver_alive || core_->queue.size() < *core_->capacity; });
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }

  // Drops this end now.
  void reset() {
    if (!core_) return;
    bool last;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class RecvStatus { value, timeout, closed };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    reset();
    core_ = std::move(other.core_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Waits for the next value; nullopt once the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return take(lock);
  }

  // Waits at most `timeout` for the next value.
  RecvStatus recv_for(std::chrono::steady_clock::duration timeout, T& out) {
    std::unique_lock lock(core_->mutex);
    if (!core_->ready.wait_for(lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; }))
      return RecvStatus::timeout;
    auto value = take(lock);
    if (!value) return RecvStatus::closed;
    out = std::move(*value);
    return RecvStatus::value;
  }

  // The next value if one is queued now.
  std::optional<T> try_recv() {
    std::unique_lock lock(core_->mutex);
    return take(lock);
  }

  void reset() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      core_->queue.clear();
    }
    core_->room.notify_all();
    core_.reset();
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (core_->queue.empty()) return std::nullopt;
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    if (core_->capacity) core_->room.notify_one();
    return value;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// Unbounded without a capacity.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<std::size_t> capacity = std::nullopt) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace common
