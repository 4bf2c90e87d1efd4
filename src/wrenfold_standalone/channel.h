// Channels between the runtime's threads: bounded (a send that never waits
// fails on a full channel) or unbounded, many senders and one receiver, and
// a receive with a deadline. Not for the audio path: they take a mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/expected.h"

namespace wrenfold_standalone {

enum class SendError { FULL, DISCONNECTED };
enum class RecvError { EMPTY, TIMEOUT, DISCONNECTED };

// "sending on a full channel" or "sending on a disconnected channel".
std::string_view describe(SendError error);

namespace channel_detail {

template <typename T>
struct State {
  std::mutex mutex;
  std::condition_variable readable;  // a value arrived, or the last sender left
  std::condition_variable writable;  // room was made, or the receiver left
  std::deque<T> values;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver = true;

  bool full() const { return capacity != 0 && values.size() >= capacity; }
};

}  // namespace channel_detail

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity);

// The sending end; copies are further senders of the same channel. Any
// thread may send.
template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Places `value` without waiting. On failure the value is dropped.
  base::expected<void, SendError> try_send(T value) {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver) return tl::unexpected(SendError::DISCONNECTED);
    if (state_->full()) return tl::unexpected(SendError::FULL);
    state_->values.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return {};
  }

  // Places `value`, waiting for room while the receiver is there.
  base::expected<void, SendError> send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [this] { return !state_->receiver || !state_->full(); });
    if (!state_->receiver) return tl::unexpected(SendError::DISCONNECTED);
    state_->values.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return {};
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// The one receiving end. Dropping it disconnects the senders and drops the
// values still queued.
template <typename T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver old(std::move(*this));
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      dropped.swap(state_->values);
    }
    state_->writable.notify_all();
    // `dropped` goes out of scope here, outside the lock: a value may hold a
    // sender of another channel.
  }

  // A value if one is queued; else EMPTY, or DISCONNECTED once every sender
  // is gone.
  base::expected<T, RecvError> try_recv() {
    std::unique_lock lock(state_->mutex);
    return take(lock, RecvError::EMPTY);
  }

  // Waits until a value arrives, every sender is gone (DISCONNECTED) or
  // `deadline` passes (TIMEOUT).
  base::expected<T, RecvError> recv_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_until(lock, deadline, [this] { return !state_->values.empty() || state_->senders == 0; });
    return take(lock, RecvError::TIMEOUT);
  }

  base::expected<T, RecvError> recv_for(std::chrono::nanoseconds timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  // Queued values (for diagnostics; stale as soon as it is read).
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->values.size();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  base::expected<T, RecvError> take(std::unique_lock<std::mutex>& lock, RecvError nothing) {
    if (state_->values.empty()) {
      return tl::unexpected(state_->senders == 0 ? RecvError::DISCONNECTED : nothing);
    }
    T value = std::move(state_->values.front());
    state_->values.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return value;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// A channel that holds at most `capacity` values, or any number for 0.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<channel_detail::State<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel that holds at most `capacity` values (at least one).
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  return make_channel<T>(0);
}

}  // namespace wrenfold_standalone
