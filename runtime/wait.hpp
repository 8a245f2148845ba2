#pragma once

// The one way a task waits in this runtime's primitives. Each primitive keeps its state in a WaitCore
// (shared, so a parked task can never outlive it) and waits with park(core, ready): `ready` runs under the
// core's mutex and either takes what the task waits for (returns true) or the task parks at the back of the
// core's queue. A waker changes the state under the mutex and takes parked tasks off the queue into a
// Wakeups, which resumes them once the mutex is released. What a wake-up means is the primitive's business:
// "look again" for a channel, "the lock is yours" for the mutex.
//
// A parked task ends its wait when its task is aborted (or the enclosing timeout() gives up): park() then
// throws boost::system::system_error(operation_aborted). When the runtime is destroyed, tasks still parked
// are destroyed without resuming.

#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quorvel::runtime {
namespace asio = boost::asio;
}  // namespace quorvel::runtime

namespace quorvel::runtime::detail {

struct WaitNode;

// Parked tasks taken off a queue; resumes them when destroyed, so declare it before the lock guard.
class Wakeups {
 public:
  Wakeups() = default;
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;
  ~Wakeups();

  bool empty() const { return nodes_.empty(); }

 private:
  friend class WaitCore;
  std::vector<std::shared_ptr<WaitNode>> nodes_;
};

class WaitCore {
 public:
  WaitCore() = default;
  WaitCore(const WaitCore&) = delete;
  WaitCore& operator=(const WaitCore&) = delete;

  // Guards the primitive's own state as well as the queue. Never held across a co_await.
  std::mutex mutex;

  // The caller holds `mutex`. Moves the longest-parked task into `out`; false when none is parked.
  bool wake_one(Wakeups& out);
  // The caller holds `mutex`. Moves every parked task into `out`.
  void wake_all(Wakeups& out);
  // The caller holds `mutex`. Puts a task at the back of the queue, or takes one off it wherever it is.
  void enqueue(const std::shared_ptr<WaitNode>& node);
  void unlink(WaitNode& node);

 private:
  std::list<std::shared_ptr<WaitNode>> parked_;
};

// A predicate by reference (the callable outlives the park() it is given to).
class Ready {
 public:
  template <class F>
  Ready(F& f) : object_(&f), call_([](void* object) { return (*static_cast<F*>(object))(); }) {}
  bool operator()() const { return call_(object_); }

 private:
  void* object_;
  bool (*call_)(void*);
};

// The abort of the task whose executor this is; a token that never stops for an executor of no task.
std::stop_token abort_token(const asio::any_io_executor& executor);
// Every wait begins here: throws system_error(operation_aborted) when the calling task was aborted or its
// enclosing timeout() gave up, even if the wait could be satisfied at once.
asio::awaitable<void> throw_if_aborted();

// Returns at once when `ready()` holds; otherwise parks the task until a waker resumes it. Throws
// system_error(operation_aborted) when the wait is cancelled.
asio::awaitable<void> park(std::shared_ptr<WaitCore> core, Ready ready);

}  // namespace quorvel::runtime::detail
