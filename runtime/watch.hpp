#pragma once

// A watched value: one Watch owns the current value and sets it; any number of WatchReceivers read it and
// wait for its next change. Each receiver remembers the last version it saw, so a change made while it was
// busy is not missed (several changes in a row are seen as one). When the Watch is gone, changed() returns
// Closed once the last change has been seen.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/errors.hpp"
#include "runtime/wait.hpp"

namespace quorvel::runtime {

namespace detail {
template <class T>
struct WatchCore : WaitCore {
  explicit WatchCore(T initial) : value(std::move(initial)) {}
  T value;
  std::uint64_t version = 0;
  bool open = true;
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  // A copy starts from what this receiver has seen.
  WatchReceiver(const WatchReceiver&) = default;
  WatchReceiver& operator=(const WatchReceiver&) = default;

  // The current value. Any thread.
  T get() const {
    std::lock_guard lock(core_->mutex);
    return core_->value;
  }

  // Returns once the value changed since this receiver last returned from changed() (or subscribed); Closed
  // when the Watch is gone and no change is left unseen.
  asio::awaitable<std::expected<void, Closed>> changed() {
    std::shared_ptr<detail::WatchCore<T>> core = core_;
    bool changed = false;
    bool closed = false;
    auto ready = [&] {
      if (core->version != seen_) {
        seen_ = core->version;
        changed = true;
        return true;
      }
      closed = !core->open;
      return closed;
    };
    while (!changed && !closed) co_await detail::park(core, ready);
    if (!changed) co_return std::unexpected(Closed{});
    co_return std::expected<void, Closed>();
  }

 private:
  template <class U>
  friend class Watch;
  WatchReceiver(std::shared_ptr<detail::WatchCore<T>> core, std::uint64_t seen)
      : core_(std::move(core)), seen_(seen) {}

  std::shared_ptr<detail::WatchCore<T>> core_;
  std::uint64_t seen_;
};

template <class T>
class Watch {
 public:
  explicit Watch(T initial) : core_(std::make_shared<detail::WatchCore<T>>(std::move(initial))) {}
  Watch(Watch&& other) noexcept = default;
  Watch& operator=(Watch other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Watch() {
    if (!core_) return;
    detail::Wakeups wakeups;
    std::lock_guard lock(core_->mutex);
    core_->open = false;
    core_->wake_all(wakeups);
  }

  // Replaces the value and wakes every receiver waiting in changed(); every set counts as a change, even to
  // an equal value. Any thread.
  void set(T value) {
    // The old value goes after the lock is released.
    (void)exchange(std::move(value));
  }

  // As set(), answering the value it replaced: of two callers exchanging at once, exactly one sees the old
  // value. Any thread.
  T exchange(T value) {
    detail::Wakeups wakeups;
    std::lock_guard lock(core_->mutex);
    std::swap(core_->value, value);
    ++core_->version;
    core_->wake_all(wakeups);
    return value;
  }

  // The current value. Any thread.
  T get() const {
    std::lock_guard lock(core_->mutex);
    return core_->value;
  }

  // A receiver that has seen the current value.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(core_->mutex);
    return WatchReceiver<T>(core_, core_->version);
  }

 private:
  std::shared_ptr<detail::WatchCore<T>> core_;
};

}  // namespace quorvel::runtime
