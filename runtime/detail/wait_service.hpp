#pragma once

// Internal to the runtime's sources. Every parked task (a primitive's waiter or a timer on the manual clock)
// is a WaitNode registered with the WaitService of its io_context, so that the runtime can find and destroy
// the tasks that are still parked when it shuts down: nothing else holds them.
//
// A node is finished exactly once, by whoever claims it first: the waker, the cancellation (abort or
// timeout), the manual clock's timer, or the shutdown.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/system/error_code.hpp>

#include "base/clock.hpp"
#include "runtime/wait.hpp"

namespace quorvel::runtime::detail {

namespace asio = boost::asio;

class WaitService;

struct WaitNode {
  std::atomic<bool> claimed{false};
  std::move_only_function<void(boost::system::error_code)> resume;
  asio::any_io_executor executor;
  WaitService* service = nullptr;
  std::list<std::shared_ptr<WaitNode>>::iterator in_service;
  // Parked on a primitive's queue (until unlinked).
  std::shared_ptr<WaitCore> core;
  std::list<std::shared_ptr<WaitNode>>::iterator in_core;
  // Waiting for a timer of the manual clock.
  base::ManualClock* clock = nullptr;
  base::ManualClock::TimerId timer = 0;

  bool claim() { return !claimed.exchange(true, std::memory_order_acq_rel); }
};

enum class Finish { resume, aborted, destroy };

// The caller has claimed `node` and taken it off its core's queue. Unregisters it and resumes it (success or
// operation_aborted) through its executor, or destroys the waiting task unresumed.
void finish(const std::shared_ptr<WaitNode>& node, Finish how);

class WaitService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit WaitService(asio::execution_context& context);
  ~WaitService() override;

  void add(const std::shared_ptr<WaitNode>& node);
  void remove(WaitNode& node);
  // Destroys every task still parked (nothing runs them any more). Idempotent.
  void drain();

 private:
  void shutdown() override { drain(); }

  std::mutex mutex_;
  std::list<std::shared_ptr<WaitNode>> nodes_;
};

// Parks the task until `deadline` on `clock`. Throws system_error(operation_aborted) when cancelled.
asio::awaitable<void> park_until(base::ManualClock& clock, base::Instant deadline);

}  // namespace quorvel::runtime::detail
