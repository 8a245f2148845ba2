#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <exception>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "runtime/detail/blocking_pool.hpp"
#include "runtime/detail/executor.hpp"
#include "runtime/detail/wait_service.hpp"
#include "runtime/wait.hpp"

namespace quorvel::runtime {

namespace {

constexpr std::string_view kTarget = "quorvel_desktop_lib::runtime";

thread_local Runtime* current_runtime = nullptr;

bool is_abort(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace

namespace detail {

struct TaskState {
  // Emitted on the task's strand only: asio's cancellation is not thread-safe.
  asio::cancellation_signal signal;
  // Set at once from any thread; what a wait that begins after the abort, and a blocking job, look at.
  std::stop_source abort;
  asio::any_io_executor executor;
};

std::stop_token abort_token(const asio::any_io_executor& executor) {
  if (auto* strand = executor.target<asio::strand<CountingExecutor>>())
    return strand->get_inner_executor().abort_token();
  return {};
}

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

namespace {

// The spawned task's completion. It alone owns the task's state, so the state (and the strand it names)
// goes when the task goes, which is before the workers' io_context does.
struct TaskEnd {
  std::shared_ptr<TaskState> state;

  void operator()(std::exception_ptr error) const {
    if (!error) return;
    if (is_abort(error)) {
      log::debug(kTarget, "task aborted");
      return;
    }
    std::string what;
    try {
      std::rethrow_exception(error);
    } catch (...) {
      what = current_exception_text();
    }
    log::error(kTarget, "task failed {{{}}}", what);
  }
};

}  // namespace
}  // namespace detail

void TaskHandle::abort() const {
  std::shared_ptr<detail::TaskState> state = state_.lock();
  if (!state) return;
  state->abort.request_stop();
  asio::any_io_executor executor = state->executor;
  asio::post(executor, [state = std::move(state)] { state->signal.emit(asio::cancellation_type::terminal); });
}

bool TaskHandle::is_finished() const {
  return state_.expired();
}

struct Runtime::Core {
  // Stops the blocking jobs that are running when the runtime ends. First, so that it outlives the task
  // frames the io_context destroys.
  std::stop_source ending;
  detail::Tracker tracker;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  // Sized when the runtime is made. The first worker is started by the constructor and starts the others
  // itself, so the thread that makes the runtime (the program's main thread, before its event loop) pays for
  // one thread rather than one per core. Each element is written once, by the thread that starts it.
  std::vector<std::thread> workers;
  std::unique_ptr<detail::BlockingPool> pool;
  std::atomic<bool> shut_down{false};
  // A stepped runtime's hold on its worker.
  bool stepped = false;
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool go = false;
  };
  std::shared_ptr<Hold> hold;

  explicit Core(int concurrency) : io(concurrency), work(io.get_executor()) {}

  void run_worker(Runtime* runtime) {
    current_runtime = runtime;
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        log::error(kTarget, "worker stopped by an error {{{}}}", e.what());
      }
    }
  }
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) {
  std::size_t workers = options.workers;
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  if (options.stepped && workers != 1) base::fatal("a stepped runtime has one worker");
  core_ = std::make_unique<Core>(static_cast<int>(workers));
  core_->stepped = options.stepped;
  // Registered first so that parked tasks can always find it.
  asio::use_service<detail::WaitService>(core_->io);
  core_->pool = std::make_unique<detail::BlockingPool>(options.max_blocking_threads,
                                                       [this] { current_runtime = this; });
  core_->workers.resize(workers);
  core_->workers[0] = std::thread([this] {
    Core& core = *core_;
    for (std::size_t i = 1; i < core.workers.size(); ++i) {
      try {
        core.workers[i] = std::thread([this] { core_->run_worker(this); });
      } catch (const std::system_error& e) {
        base::fatal(std::string("couldn't start the runtime's workers: ") + e.what());
      }
    }
    core.run_worker(this);
  });
  if (core_->stepped) hold_worker();
}

Runtime::~Runtime() {
  shutdown();
  core_.reset();
}

void Runtime::shutdown() {
  if (current_runtime == this) base::fatal("runtime stopped from one of its own threads");
  if (core_->shut_down.exchange(true)) return;
  if (core_->stepped) let_worker_go();
  core_->ending.request_stop();
  core_->work.reset();
  core_->io.stop();
  // The first worker has started the others before it returns from its run.
  core_->workers[0].join();
  for (auto& worker : core_->workers) {
    if (worker.joinable()) worker.join();
  }
  core_->pool->shutdown();
  // Tasks parked in a channel, a lock or a manual-clock timer are held by nothing the io_context knows of.
  asio::use_service<detail::WaitService>(core_->io).drain();
}

TaskHandle Runtime::spawn(asio::awaitable<void> task) {
  auto state = std::make_shared<detail::TaskState>();
  auto strand =
      asio::make_strand(detail::CountingExecutor(core_->io, core_->tracker, state->abort.get_token()));
  state->executor = strand;
  asio::cancellation_slot slot = state->signal.slot();
  std::weak_ptr<detail::TaskState> handle = state;
  asio::co_spawn(strand, std::move(task),
                 asio::bind_cancellation_slot(slot, detail::TaskEnd{std::move(state)}));
  return TaskHandle(std::move(handle));
}

TaskHandle Runtime::spawn_function(std::move_only_function<asio::awaitable<void>()> make_task) {
  auto run = [](std::move_only_function<asio::awaitable<void>()> make) -> asio::awaitable<void> {
    co_await make();
  };
  return spawn(run(std::move(make_task)));
}

asio::awaitable<void> Runtime::run_blocking(std::move_only_function<void(std::stop_token)> job) {
  co_await detail::throw_if_aborted();
  // The job's stop: the task's abort or the runtime's end, whichever comes first. These live in the
  // task's frame, which the job outlives never: the task resumes only once the job has returned.
  std::stop_source stop;
  auto request = [&stop] { stop.request_stop(); };
  std::stop_callback on_abort(detail::abort_token(co_await asio::this_coro::executor), request);
  std::stop_callback on_end(core_->ending.get_token(), request);
  auto initiation = [this, &job, token = stop.get_token()](auto handler) {
    auto executor = asio::get_associated_executor(handler);
    if (core_->stepped) {
      job(token);
      asio::post(executor, std::move(handler));
      return;
    }
    core_->tracker.begin();
    try {
      core_->pool->submit([this, job = std::move(job), handler = std::move(handler),
                           executor = std::move(executor), token]() mutable {
        job(token);
        asio::post(executor, std::move(handler));
        // After the post: the count must not touch zero between the job and the task it resumes.
        core_->tracker.end();
      });
    } catch (...) {
      core_->tracker.end();
      throw;
    }
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                        asio::use_awaitable);
  // The job could not be stopped; an abort that came while it ran takes effect now.
  co_await detail::throw_if_aborted();
}

void Runtime::settle() {
  if (current_runtime == this) base::fatal("settle() called from one of the runtime's own threads");
  if (!core_->stepped) {
    core_->tracker.wait_idle();
    return;
  }
  let_worker_go();
  core_->tracker.wait_idle();
  hold_worker();
}

void Runtime::hold_worker() {
  // Idle, the worker takes the hold at once and waits in it; what is posted meanwhile queues behind it.
  auto hold = std::make_shared<Core::Hold>();
  asio::post(core_->io, [hold] {
    std::unique_lock lock(hold->mutex);
    hold->held = true;
    hold->changed.notify_all();
    hold->changed.wait(lock, [&] { return hold->go; });
  });
  std::unique_lock lock(hold->mutex);
  hold->changed.wait(lock, [&] { return hold->held; });
  core_->hold = std::move(hold);
}

void Runtime::let_worker_go() {
  std::shared_ptr<Core::Hold> hold = std::move(core_->hold);
  if (!hold) return;
  std::lock_guard lock(hold->mutex);
  hold->go = true;
  hold->changed.notify_all();
}

void Runtime::advance_and_settle(base::nanoseconds by) {
  base::ManualClock* clock = base::clock().manual();
  if (!clock) base::fatal("advance_and_settle() needs a manual process clock");
  settle();
  const base::Instant target = clock->now() + by;
  base::Instant deadline;
  while (clock->next_deadline(&deadline) && deadline <= target) {
    clock->advance(std::max(deadline - clock->now(), base::nanoseconds(0)));
    settle();
  }
  clock->advance(std::max(target - clock->now(), base::nanoseconds(0)));
  settle();
}

std::size_t Runtime::worker_count() const {
  return core_->workers.size();
}

Runtime* Runtime::current() {
  return current_runtime;
}

}  // namespace quorvel::runtime
