#include "runtime/notify.hpp"

#include <mutex>

#include "runtime/wait.hpp"

namespace quorvel::runtime {

namespace detail {
struct NotifyCore : WaitCore {
  bool stored = false;
};
}  // namespace detail

Notify::Notify() : core_(std::make_shared<detail::NotifyCore>()) {}

Notify::~Notify() = default;

void Notify::notify() {
  detail::Wakeups wakeups;
  std::lock_guard lock(core_->mutex);
  if (!core_->wake_one(wakeups)) core_->stored = true;
}

boost::asio::awaitable<void> Notify::wait() {
  std::shared_ptr<detail::NotifyCore> core = core_;
  auto ready = [&] {
    if (!core->stored) return false;
    core->stored = false;
    return true;
  };
  // Woken means the wake-up was handed straight to this task.
  co_await detail::park(core, ready);
}

}  // namespace quorvel::runtime
