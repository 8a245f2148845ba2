#pragma once

// The asynchronous runtime: worker threads that run tasks (boost::asio::awaitable coroutines) and a pool of
// separate threads for blocking work (file I/O, HTTP transfers, SQLite, dialogs). The application owns one
// Runtime; other layers hold a Runtime&.
//
// Rules:
// - A task runs on one worker at a time and never on two at once, but may move between workers at each wait.
// - Blocking calls never run on a worker; they go through spawn_blocking() and are awaited.
// - Waits use the process clock (runtime/task.hpp); tests install a base::ManualClock before building the
//   Runtime, keep it alive until the Runtime is gone, and move time with advance_and_settle().
// - The destructor stops the workers, waits for the blocking jobs that are running, and destroys every task
//   that has not finished, wherever it waits (its destructors run; the rest of its body does not).

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "runtime/errors.hpp"
#include "runtime/task.hpp"

namespace quorvel::runtime {

namespace detail {
template <class F>
struct JobResultOf {
  using type = std::invoke_result_t<F&>;
};
template <class F>
requires std::is_invocable_v<F&, std::stop_token>
struct JobResultOf<F> {
  using type = std::invoke_result_t<F&, std::stop_token>;
};
template <class F>
using JobResult = typename JobResultOf<F>::type;

// The text of the exception being handled.
std::string current_exception_text();

template <class F, class R = std::invoke_result_t<F&>>
std::expected<R, JobFailed> call_catching(F& fn) {
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (...) {
    return std::unexpected(JobFailed{current_exception_text()});
  }
}
}  // namespace detail

class Runtime {
 public:
  struct Options {
    // Worker threads; 0 means one per hardware core, at least 2.
    std::size_t workers = 0;
    // The most threads the blocking pool starts; further jobs queue until one is free.
    std::size_t max_blocking_threads = 64;
    // For a simulation that must replay exactly (one worker, a manual clock): the worker runs only inside
    // settle() and advance_and_settle() and is held between them, so whatever the caller wakes meanwhile
    // (a send, a spawn, the timers of one instant) waits in the order it was woken and runs in that order.
    // Blocking jobs run on the worker that awaits them, its task resuming behind what was already queued.
    // Left free, the worker would start the first task woken while the caller was still waking the next,
    // or resume a task when a pool thread happened to finish, and the machine's timing would choose.
    bool stepped = false;
  };

  Runtime();
  explicit Runtime(Options options);
  // Not from one of this runtime's threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on the workers and returns at once. Any thread. An exception that leaves the task is
  // logged ("task failed {...}"); an abort is not.
  TaskHandle spawn(asio::awaitable<void> task);
  // Starts the coroutine `make_task()` and keeps `make_task` (with its captures) alive until the task ends,
  // so a lambda coroutine may use its captures safely: rt.spawn([tx]() -> asio::awaitable<void> { ... }).
  template <class F>
  requires std::is_invocable_r_v<asio::awaitable<void>, F&> TaskHandle spawn(F make_task) {
    return spawn_function(std::move_only_function<asio::awaitable<void>()>(std::move(make_task)));
  }

  // Runs `fn()` on the blocking pool and awaits its result; an exception thrown by `fn` comes back as
  // JobFailed. `fn` may refer to the awaiting task's locals: the task waits for the job even when aborted,
  // and the abort then ends the task as soon as the job is done. For the same reason a timeout() around
  // this wait cannot end it before the job returns; bound the job itself (a transfer's own time limit).
  //
  // A job that can stop early takes a std::stop_token (`fn(token)`): it is stopped when the awaiting task
  // is aborted or the runtime is being destroyed, and the job should then return soon (a transfer within
  // 100 ms). A task aborted before this wait begins runs no job.
  template <class F>
  requires std::is_invocable_v<F&> || std::is_invocable_v<F&, std::stop_token>
  auto spawn_blocking(F fn) -> asio::awaitable<std::expected<detail::JobResult<F>, JobFailed>> {
    using R = detail::JobResult<F>;
    static_assert(!std::is_reference_v<R>, "a blocking job returns a value");
    std::optional<std::expected<R, JobFailed>> result;
    co_await run_blocking([&](std::stop_token stop) {
      if constexpr (std::is_invocable_v<F&, std::stop_token>) {
        auto call = [&]() -> R { return fn(std::move(stop)); };
        result.emplace(detail::call_catching(call));
      } else {
        result.emplace(detail::call_catching(fn));
      }
    });
    co_return std::move(*result);
  }

  // Blocks the calling thread until no task can run and no blocking job is queued or running: everything
  // woken so far has run up to its next wait. Not from one of this runtime's threads. Work held inside asio
  // itself (a system-clock timer, a socket) is seen only once its completion reaches the task. A stepped
  // runtime's worker is held again when this returns.
  void settle();
  // For tests on a ManualClock (the process clock must be one): moves the clock forward by `by` one timer
  // deadline at a time, settling after each, so that timers armed by woken tasks fire in order within the
  // same call; then settles. Tasks woken at the same instant run concurrently, in no set order.
  void advance_and_settle(base::nanoseconds by);

  std::size_t worker_count() const;

  // Stops every task and blocking job and joins the threads, as the destructor does, while the object stays
  // reachable: a job ending at the stop may still ask its application for the runtime. Idempotent; not from
  // one of this runtime's threads. Nothing spawned afterwards runs.
  void shutdown();

  // The runtime whose worker or blocking-pool thread is calling; nullptr on any other thread.
  static Runtime* current();

 private:
  TaskHandle spawn_function(std::move_only_function<asio::awaitable<void>()> make_task);
  asio::awaitable<void> run_blocking(std::move_only_function<void(std::stop_token)> job);
  // A stepped runtime's worker: held at a wait of its own, or let go.
  void hold_worker();
  void let_worker_go();

  struct Core;
  std::unique_ptr<Core> core_;
};

}  // namespace quorvel::runtime
