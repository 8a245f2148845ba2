/*
 * Implements the process-clock sleeps and the race behind timeout(). Under a ManualClock a sleep
 * parks on a timer armed on that clock; otherwise it waits on an asio steady_timer. finish_within
 * runs the operation and a sleep as one parallel group that completes as soon as either finishes.
 */
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/detail/wait_service.hpp"
#include "runtime/task.hpp"
#include "runtime/wait.hpp"

namespace quorvel::runtime {

asio::awaitable<void> sleep_until(base::Instant deadline) {
  // Checked first, so an aborted task throws even when the deadline has already passed.
  co_await detail::throw_if_aborted();
  if (base::ManualClock* clock = base::clock().manual()) {
    if (deadline <= clock->now()) co_return;
    co_await detail::park_until(*clock, deadline);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep(base::nanoseconds duration) {
  const base::Instant now = base::clock().now();
  // A duration past the clock's range (a "forever" sleep) stops at its end instead of wrapping around.
  if (duration > base::Instant::max() - now) return sleep_until(base::Instant::max());
  return sleep_until(now + duration);
}

namespace detail {

asio::awaitable<bool> finish_within(base::nanoseconds limit, asio::awaitable<void> op) {
  co_await throw_if_aborted();
  auto executor = co_await asio::this_coro::executor;
  auto [order, op_error, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(op), asio::deferred),
          asio::co_spawn(executor, sleep(limit), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // A null op_error means op completed, so its result is kept even if the timer fired at the same
  // moment. Example: order {1, 0} with no timer error means the timer won and op was cancelled,
  // giving false; any other failure is op's own exception, rethrown.
  if (!op_error) co_return true;
  if (!timer_error && order[0] == 1) co_return false;
  std::rethrow_exception(op_error);
}

}  // namespace detail

}  // namespace quorvel::runtime
