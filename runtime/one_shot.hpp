#pragma once

// A channel for one value: the sender hands it over once; the receiver awaits it. A sender dropped without
// sending ends the receiver with Closed (so a waiting task learns that no answer will come); a receiver
// dropped first makes send() return false.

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
struct OneShotCore : WaitCore {
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class OneShotReceiver;

template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&& other) noexcept = default;
  OneShotSender& operator=(OneShotSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~OneShotSender() { close(); }

  // Hands `value` to the receiver and spends the sender (a second send returns false). Any thread. False,
  // dropping the value, when the receiver is gone.
  bool send(T value) {
    if (!core_) return false;
    std::shared_ptr<detail::OneShotCore<T>> core = std::move(core_);
    detail::Wakeups wakeups;
    std::lock_guard lock(core->mutex);
    core->sender_alive = false;
    core->wake_all(wakeups);
    if (!core->receiver_alive) return false;
    core->value.emplace(std::move(value));
    return true;
  }

  // True once the receiver is gone (or the sender was spent).
  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> one_shot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotCore<T>> core) : core_(std::move(core)) {}

  void close() {
    if (!core_) return;
    detail::Wakeups wakeups;
    std::lock_guard lock(core_->mutex);
    core_->sender_alive = false;
    core_->wake_all(wakeups);
  }

  std::shared_ptr<detail::OneShotCore<T>> core_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&& other) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~OneShotReceiver() {
    if (!core_) return;
    std::optional<T> dropped;  // destroyed after the lock is released
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    dropped.swap(core_->value);
  }

  // The value, or Closed when the sender went without sending (or the value was already taken).
  asio::awaitable<std::expected<T, Closed>> receive() {
    std::shared_ptr<detail::OneShotCore<T>> core = core_;
    std::optional<T> value;
    bool closed = false;
    auto ready = [&] {
      if (core->value) {
        value.emplace(std::move(*core->value));
        core->value.reset();
        return true;
      }
      closed = !core->sender_alive;
      return closed;
    };
    while (!value && !closed) co_await detail::park(core, ready);
    if (!value) co_return std::unexpected(Closed{});
    co_return std::move(*value);
  }

  // The value if it has come. Never blocks.
  std::expected<T, TryReceiveError> try_receive() {
    std::lock_guard lock(core_->mutex);
    if (!core_->value)
      return std::unexpected(core_->sender_alive ? TryReceiveError::empty : TryReceiveError::closed);
    T value = std::move(*core_->value);
    core_->value.reset();
    return value;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> one_shot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotCore<T>> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::OneShotCore<T>> core_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto core = std::make_shared<detail::OneShotCore<T>>();
  return {OneShotSender<T>(core), OneShotReceiver<T>(core)};
}

}  // namespace quorvel::runtime
