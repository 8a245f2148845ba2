#pragma once

// A wake-up signal between tasks (the event stream's retry and reconnect signals). notify() wakes the task
// that has waited longest; when none waits it stores one wake-up, taken by the next wait(), and further
// notify() calls add nothing to it.

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace quorvel::runtime {

namespace detail {
struct NotifyCore;
}

class Notify {
 public:
  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Any thread; never blocks.
  void notify();
  // Returns at once when a wake-up is stored (taking it), otherwise at the next notify(). Throws
  // system_error(operation_aborted) when the task is aborted while waiting.
  boost::asio::awaitable<void> wait();

 private:
  std::shared_ptr<detail::NotifyCore> core_;
};

}  // namespace quorvel::runtime
