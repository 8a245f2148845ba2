#pragma once

// What a task sees of the runtime: its handle, and the waits on the process clock (base::clock()). With the
// system clock the waits use the operating system's timers; with a ManualClock they are timers armed on it,
// which fire when a test advances it (see Runtime::advance_and_settle), so a 14400 s sleep costs nothing.
//
// Tasks are boost::asio::awaitable<T> coroutines. Every wait here (and in the primitives) ends early when
// the task is aborted: the co_await throws boost::system::system_error(operation_aborted), which unwinds the
// task without running the rest of it. Code that catches every exception must rethrow that one.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "runtime/errors.hpp"

namespace quorvel::runtime {

namespace asio = boost::asio;

namespace detail {
struct TaskState;
}

// Refers to a spawned task without owning it: dropping the handle leaves the task running.
class TaskHandle {
 public:
  TaskHandle() = default;

  // Ends the task at its current or next wait; it runs nothing past that wait. Any thread; returns at once.
  // Does nothing once the task has ended.
  void abort() const;
  // True once the task has ended (returned, failed, was aborted, or was destroyed with its runtime). A
  // default-constructed handle counts as ended.
  bool is_finished() const;

 private:
  friend class Runtime;
  explicit TaskHandle(std::weak_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  std::weak_ptr<detail::TaskState> state_;
};

// Suspends the task for `duration` of the process clock's monotonic time (at once when not positive).
asio::awaitable<void> sleep(base::nanoseconds duration);
// Suspends the task until the monotonic clock reaches `deadline` (at once when it has).
asio::awaitable<void> sleep_until(base::Instant deadline);

namespace detail {
// Runs `op` against a timer of `limit`: true when `op` finished (its exception, if any, rethrown), false
// when the timer won and `op` was cancelled. A result `op` produced is never dropped, even when the timer
// fired at the same moment.
asio::awaitable<bool> finish_within(base::nanoseconds limit, asio::awaitable<void> op);
}  // namespace detail

// Awaits `op` for at most `limit`: its value, or TimedOut once the limit passed (`op` is then cancelled and
// has run nothing past the wait it was in). Exceptions of `op` propagate.
template <class T>
asio::awaitable<std::expected<T, TimedOut>> timeout(base::nanoseconds limit, asio::awaitable<T> op) {
  if constexpr (std::is_void_v<T>) {
    auto run = [](asio::awaitable<void> inner) -> asio::awaitable<void> { co_await std::move(inner); };
    if (co_await detail::finish_within(limit, run(std::move(op)))) co_return std::expected<void, TimedOut>();
    co_return std::unexpected(TimedOut{});
  } else {
    std::optional<T> result;
    auto run = [](asio::awaitable<T> inner, std::optional<T>& out) -> asio::awaitable<void> {
      out.emplace(co_await std::move(inner));
    };
    if (co_await detail::finish_within(limit, run(std::move(op), result))) co_return std::move(*result);
    co_return std::unexpected(TimedOut{});
  }
}

}  // namespace quorvel::runtime
