/*
 * Implements the single parked wait behind the runtime's primitives and manual-clock sleeps. Each
 * wait becomes a WaitNode registered in the WaitService of the task's execution context and either
 * queued in a WaitCore or armed as a ManualClock timer. A waker, the cancellation slot, the clock
 * timer and the service drain race for the node through claim(), and the one that claims it calls
 * finish(), which posts the handler with success or operation_aborted, or drops it at teardown.
 */
#include "runtime/wait.hpp"

#include <thread>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/detail/wait_service.hpp"

namespace quorvel::runtime::detail {

namespace {

// Sits in the waiting task's cancellation slot. Weak: a slot can outlive the wait it was set up for.
struct CancelWait {
  std::weak_ptr<WaitNode> node;

  void operator()(asio::cancellation_type_t) const {
    std::shared_ptr<WaitNode> held = node.lock();
    // Losing the claim means a waker, the timer or the service drain already owns this node and
    // will finish it.
    if (!held || !held->claim()) return;
    // wake_one and wake_all skip claimed nodes but leave them queued, so the canceller removes its
    // own node, under the core's mutex because the queue is shared.
    if (held->core) {
      std::lock_guard lock(held->core->mutex);
      held->core->unlink(*held);
    }
    if (held->clock) held->clock->disarm(held->timer);
    finish(held, Finish::aborted);
  }
};

template <class Handler>
std::shared_ptr<WaitNode> make_node(Handler& handler) {
  auto node = std::make_shared<WaitNode>();
  // The executor is kept so the task resumes on it; the service comes from that executor's
  // execution context, so the node is tracked there and can be drained when that context is
  // destroyed.
  node->executor = asio::get_associated_executor(handler);
  node->service = &asio::use_service<WaitService>(asio::query(node->executor, asio::execution::context));
  node->resume = std::move(handler);
  return node;
}

template <class Handler>
void complete_now(Handler& handler) {
  // Posting instead of calling the handler here keeps the resumption on the task's executor,
  // outside the initiation.
  auto executor = asio::get_associated_executor(handler);
  asio::post(executor,
             [handler = std::move(handler)]() mutable { std::move(handler)(boost::system::error_code()); });
}

}  // namespace

Wakeups::~Wakeups() {
  // Each node here was claimed by wake_one or wake_all, so it resumes normally; this runs when the
  // Wakeups dies, after the caller's lock guard has released the mutex.
  for (auto& node : nodes_) finish(node, Finish::resume);
}

bool WaitCore::wake_one(Wakeups& out) {
  for (auto it = parked_.begin(); it != parked_.end(); ++it) {
    // A node someone else claimed is being cancelled; its canceller unlinks it.
    if (!(*it)->claim()) continue;
    out.nodes_.push_back(std::move(*it));
    parked_.erase(it);
    return true;
  }
  return false;
}

void WaitCore::wake_all(Wakeups& out) {
  for (auto it = parked_.begin(); it != parked_.end();) {
    if ((*it)->claim()) {
      out.nodes_.push_back(std::move(*it));
      it = parked_.erase(it);
    } else {
      ++it;
    }
  }
}

void WaitCore::enqueue(const std::shared_ptr<WaitNode>& node) {
  // The list iterator is kept in the node so unlink erases it in constant time; list iterators
  // stay valid when other entries are erased.
  node->in_core = parked_.insert(parked_.end(), node);
}

void WaitCore::unlink(WaitNode& node) {
  parked_.erase(node.in_core);
}

void finish(const std::shared_ptr<WaitNode>& node, Finish how) {
  if (node->service) node->service->remove(*node);
  // The handler and executor are moved out and the core released, so the node holds nothing of the
  // task afterwards; with Finish::destroy the handler is dropped uncalled.
  auto resume = std::move(node->resume);
  auto executor = std::move(node->executor);
  node->core.reset();
  if (how == Finish::destroy || !resume) return;
  boost::system::error_code ec;
  if (how == Finish::aborted) ec = asio::error::operation_aborted;
  asio::post(executor, [resume = std::move(resume), ec]() mutable { resume(ec); });
}

namespace {

class ParkInitiation {
 public:
  ParkInitiation(std::shared_ptr<WaitCore>& core, Ready& ready) : core_(core), ready_(ready) {}

  template <class Handler>
  void operator()(Handler handler) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    std::unique_lock lock(core_->mutex);
    // Checked again under the mutex because a waker may have changed the state since park()
    // released it; checking and enqueueing under one lock leaves no gap where a wake-up is missed.
    if (ready_()) {
      lock.unlock();
      complete_now(handler);
      return;
    }
    auto node = make_node(handler);
    node->core = core_;
    node->service->add(node);
    core_->enqueue(node);
    lock.unlock();
    if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{node});
  }

 private:
  std::shared_ptr<WaitCore>& core_;
  Ready& ready_;
};

}  // namespace

asio::awaitable<void> park(std::shared_ptr<WaitCore> core, Ready ready) {
  co_await throw_if_aborted();
  {
    std::lock_guard lock(core->mutex);
    if (ready()) co_return;
  }
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      ParkInitiation(core, ready), asio::use_awaitable);
}

asio::awaitable<void> park_until(base::ManualClock& clock, base::Instant deadline) {
  auto initiation = [&clock, deadline](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto node = make_node(handler);
    node->clock = &clock;
    // Registered before arming: the timer may fire on the clock's thread as soon as it is armed.
    node->service->add(node);
    std::weak_ptr<WaitNode> weak = node;
    // The timer callback holds the node weakly so it does not keep a finished wait alive, and
    // claims it like any other finisher.
    node->timer = clock.arm(deadline, [weak] {
      std::shared_ptr<WaitNode> held = weak.lock();
      if (held && held->claim()) finish(held, Finish::resume);
    });
    if (slot.is_connected()) slot.template emplace<CancelWait>(CancelWait{node});
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      std::move(initiation), asio::use_awaitable);
}

asio::awaitable<void> throw_if_aborted() {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  // Two sources count: asio's cancellation state, which a timeout() giving up sets, and the task's
  // abort token.
  if (state.cancelled() != asio::cancellation_type::none ||
      abort_token(co_await asio::this_coro::executor).stop_requested())
    throw boost::system::system_error(asio::error::operation_aborted);
}

asio::execution_context::id WaitService::id;

WaitService::WaitService(asio::execution_context& context) : asio::execution_context::service(context) {}

WaitService::~WaitService() {
  drain();
}

void WaitService::add(const std::shared_ptr<WaitNode>& node) {
  std::lock_guard lock(mutex_);
  node->in_service = nodes_.insert(nodes_.end(), node);
}

void WaitService::remove(WaitNode& node) {
  std::lock_guard lock(mutex_);
  nodes_.erase(node.in_service);
}

void WaitService::drain() {
  for (;;) {
    std::shared_ptr<WaitNode> node;
    {
      std::lock_guard lock(mutex_);
      if (nodes_.empty()) return;
      node = nodes_.front();
    }
    if (!node->claim()) {
      // Whoever claimed it is finishing it and will take it off the list.
      std::this_thread::yield();
      continue;
    }
    // Same teardown as CancelWait, except the handler is destroyed rather than resumed with
    // operation_aborted.
    if (node->core) {
      std::lock_guard lock(node->core->mutex);
      node->core->unlink(*node);
    }
    if (node->clock) node->clock->disarm(node->timer);
    finish(node, Finish::destroy);
  }
}

}  // namespace quorvel::runtime::detail
