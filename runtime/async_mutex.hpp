#pragma once

// A lock that a task may hold across co_await (the token refresh, the Drive start, the update check). Tasks
// get it in the order they asked for it: unlocking hands it straight to the longest waiter. An aborted waiter
// leaves the queue without taking the lock.
//
//   auto guard = co_await mutex.lock();   // held until `guard` is destroyed or unlocked

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace quorvel::runtime {

namespace detail {
struct MutexCore;
}

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { unlock(); }

    // Releases the lock early. Idempotent.
    void unlock();
    bool owns_lock() const { return core_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<detail::MutexCore> core) : core_(std::move(core)) {}

    std::shared_ptr<detail::MutexCore> core_;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. Throws system_error(operation_aborted) when the task is aborted while waiting.
  boost::asio::awaitable<Guard> lock();
  // The lock if it is free and nobody waits for it. Never blocks; any thread.
  std::optional<Guard> try_lock();

 private:
  std::shared_ptr<detail::MutexCore> core_;
};

}  // namespace quorvel::runtime
