#include "runtime/async_mutex.hpp"

#include <mutex>
#include <utility>

#include "runtime/wait.hpp"

namespace quorvel::runtime {

namespace detail {
struct MutexCore : WaitCore {
  // Stays true while the lock passes from one holder to the next waiter.
  bool locked = false;
};
}  // namespace detail

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    core_ = std::move(other.core_);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  if (!core_) return;
  std::shared_ptr<detail::MutexCore> core = std::move(core_);
  detail::Wakeups wakeups;
  std::lock_guard lock(core->mutex);
  if (!core->wake_one(wakeups)) core->locked = false;
}

AsyncMutex::AsyncMutex() : core_(std::make_shared<detail::MutexCore>()) {}

AsyncMutex::~AsyncMutex() = default;

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  std::shared_ptr<detail::MutexCore> core = core_;
  auto ready = [&] {
    if (core->locked) return false;
    core->locked = true;
    return true;
  };
  // Woken means handed the lock by the previous holder.
  co_await detail::park(core, ready);
  co_return Guard(std::move(core));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(core_->mutex);
  if (core_->locked) return std::nullopt;
  core_->locked = true;
  return Guard(core_);
}

}  // namespace quorvel::runtime
