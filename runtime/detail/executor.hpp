#pragma once

// The executor behind every task: the workers' io_context, with a count of the functions handed to it that
// have not finished yet. Blocking jobs are counted the same way. When the count is zero no task can run
// until something outside wakes one (a timer, a channel send from another thread), which is what
// Runtime::settle() waits for. Internal to the runtime's sources: it pulls in io_context.
//
// A task's executor also carries the task's abort: a wait that begins after an abort must not wait, even
// while the abort's cancellation signal still sits in the strand's queue behind the running task.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>

#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/require.hpp>

namespace quorvel::runtime::detail {

namespace asio = boost::asio;

class Tracker {
 public:
  void begin() noexcept { busy_.fetch_add(1, std::memory_order_relaxed); }
  void end() noexcept {
    if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard held(mutex_);
      idle_.notify_all();
    }
  }
  // Blocks until nothing counted is pending.
  void wait_idle() {
    std::unique_lock held(mutex_);
    idle_.wait(held, [this] { return busy_.load(std::memory_order_acquire) == 0; });
  }

 private:
  std::atomic<long> busy_{0};
  std::mutex mutex_;
  std::condition_variable idle_;
};

class CountingExecutor {
 public:
  CountingExecutor(asio::io_context& io, Tracker& tracker, std::stop_token abort = {}) noexcept
      : io_(&io), tracker_(&tracker), abort_(std::move(abort)) {}

  const std::stop_token& abort_token() const noexcept { return abort_; }

  asio::io_context& query(asio::execution::context_t) const noexcept { return *io_; }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    if (never_) return asio::execution::blocking.never;
    return asio::execution::blocking.possibly;
  }
  CountingExecutor require(asio::execution::blocking_t::never_t) const noexcept {
    CountingExecutor copy = *this;
    copy.never_ = true;
    return copy;
  }
  CountingExecutor require(asio::execution::blocking_t::possibly_t) const noexcept {
    CountingExecutor copy = *this;
    copy.never_ = false;
    return copy;
  }

  template <class F>
  void execute(F&& f) const {
    tracker_->begin();
    Counted<std::decay_t<F>> counted{tracker_, std::forward<F>(f)};
    if (never_)
      asio::require(io_->get_executor(), asio::execution::blocking.never).execute(std::move(counted));
    else
      io_->get_executor().execute(std::move(counted));
  }

  friend bool operator==(const CountingExecutor& a, const CountingExecutor& b) noexcept {
    return a.io_ == b.io_ && a.never_ == b.never_ && a.abort_ == b.abort_;
  }
  friend bool operator!=(const CountingExecutor& a, const CountingExecutor& b) noexcept { return !(a == b); }

 private:
  template <class F>
  struct Counted {
    Tracker* tracker;
    F f;
    void operator()() {
      struct Done {
        Tracker* tracker;
        ~Done() { tracker->end(); }
      } done{tracker};
      f();
    }
  };

  asio::io_context* io_;
  Tracker* tracker_;
  std::stop_token abort_;
  bool never_ = false;
};

}  // namespace quorvel::runtime::detail
