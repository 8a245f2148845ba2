#pragma once

// An unbounded channel with many senders and one receiver. send() never blocks and may be called from any
// thread (a task, a blocking job, an operating-system callback); the receiver awaits values in the order
// they were sent. When the last Sender is gone the receiver gets the values still queued, then nullopt.
// When the Receiver is gone, send() returns false and drops the value.

#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/errors.hpp"
#include "runtime/wait.hpp"

namespace quorvel::runtime {

namespace detail {
template <class T>
struct ChannelCore : WaitCore {
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : core_(other.core_) {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() {
    if (!core_) return;
    detail::Wakeups wakeups;
    std::lock_guard lock(core_->mutex);
    if (--core_->senders == 0) core_->wake_all(wakeups);
  }

  // Queues `value` for the receiver. Never blocks; any thread. False, dropping the value, when the receiver
  // is gone.
  bool send(T value) const {
    detail::Wakeups wakeups;
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive) return false;
    core_->queue.push_back(std::move(value));
    core_->wake_one(wakeups);
    return true;
  }

  // True once the receiver is gone.
  bool is_closed() const {
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Receiver() {
    if (!core_) return;
    std::deque<T> dropped;  // destroyed after the lock is released
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    dropped.swap(core_->queue);
  }

  // The next value; nullopt once every sender is gone and nothing is queued. One waiting task at a time.
  asio::awaitable<std::optional<T>> receive() {
    std::shared_ptr<detail::ChannelCore<T>> core = core_;
    std::optional<T> value;
    bool closed = false;
    auto ready = [&] {
      if (!core->queue.empty()) {
        value.emplace(std::move(core->queue.front()));
        core->queue.pop_front();
        return true;
      }
      closed = core->senders == 0;
      return closed;
    };
    while (!value && !closed) co_await detail::park(core, ready);
    co_return std::move(value);
  }

  // The next value if one is queued. Never blocks.
  std::expected<T, TryReceiveError> try_receive() {
    std::lock_guard lock(core_->mutex);
    if (core_->queue.empty())
      return std::unexpected(core_->senders == 0 ? TryReceiveError::closed : TryReceiveError::empty);
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    return value;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace quorvel::runtime
