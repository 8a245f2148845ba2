/*
 * Tests for AsyncMutex, Notify and Watch on the four-worker manual-clock fixture. The mutex tests
 * check exclusion across suspension points and that waiters get the lock in arrival order. The
 * Notify tests check that one wake-up is stored and none is lost under signals from tasks and a
 * thread. The Watch tests check that receivers never see a value go back, report only changes made
 * after subscribing, and end when the Watch is destroyed.
 */
#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/notify.hpp"
#include "runtime/watch.hpp"

namespace quorvel::runtime::testing {
namespace {

using SyncTest = ManualRuntimeTest;

TEST_F(SyncTest, AsyncMutexExcludesAcrossAwaitsOnSeveralWorkers) {
  AsyncMutex mutex;
  int counter = 0;  // guarded by `mutex` only
  std::atomic<int> inside = 0;
  // The most tasks ever seen inside at once; 1 shows exclusion held.
  std::atomic<int> most_inside = 0;
  constexpr int kTasks = 8;
  constexpr int kRounds = 100;
  for (int t = 0; t < kTasks; ++t) {
    rt.spawn([&]() -> asio::awaitable<void> {
      for (int r = 0; r < kRounds; ++r) {
        auto guard = co_await mutex.lock();
        int now_inside = ++inside;
        int seen = most_inside;
        // A lock-free maximum: a failed compare_exchange reloads seen, so the loop ends once
        // most_inside is at least now_inside.
        while (now_inside > seen && !most_inside.compare_exchange_weak(seen, now_inside)) {
        }
        int read = counter;
        // Suspending between the read and the write lets other tasks run; without the lock, one of
        // them could write counter in between and lose an increment.
        co_await yield_now();
        counter = read + 1;
        --inside;
      }
    });
  }
  rt.settle();
  // 8 tasks × 100 rounds = 800 increments.
  EXPECT_EQ(counter, kTasks * kRounds);
  EXPECT_EQ(most_inside, 1);
}

TEST_F(SyncTest, AsyncMutexGoesToWaitersInTheOrderTheyAsked) {
  AsyncMutex mutex;
  // Held by the test, so every spawned task queues behind it.
  auto held = mutex.try_lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(mutex.try_lock().has_value());
  Journal journal;
  for (const char* name : {"a", "b", "c", "d"}) {
    rt.spawn([&, name]() -> asio::awaitable<void> {
      auto guard = co_await mutex.lock();
      journal.add(name);
      co_await sleep(1s);
    });
    // Settling after each spawn queues the tasks in the order a, b, c, d.
    rt.settle();
  }
  // Releasing hands the lock to a, which keeps it through a one-second sleep.
  held.reset();
  rt.settle();
  // The lock passes on from each holder, never to a task that asks while others wait.
  EXPECT_FALSE(mutex.try_lock().has_value());
  // Each holder sleeps one virtual second, so four seconds let a to d take and release it in turn.
  rt.advance_and_settle(4s);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"a", "b", "c", "d"}));
  // d released it with nobody waiting, so it is free.
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST_F(SyncTest, NotifyStoresOneWakeUpWhenNobodyWaits) {
  Notify notify;
  notify.notify();
  // With no waiter, the second notify adds nothing: only one wake-up is stored.
  notify.notify();
  std::atomic<int> woken = 0;
  rt.spawn([&]() -> asio::awaitable<void> {
    for (;;) {
      co_await notify.wait();
      ++woken;
    }
  });
  rt.settle();
  // The stored wake-up lets the first wait pass; the second wait parks.
  EXPECT_EQ(woken, 1);
  notify.notify();
  rt.settle();
  EXPECT_EQ(woken, 2);
}

TEST_F(SyncTest, NotifyLosesNoWakeUpUnderConcurrentUse) {
  // Producers add work and signal; the consumer drains the work after each wake-up. However the signals
  // and waits interleave, the last piece of work must be seen.
  Notify notify;
  std::atomic<int> produced = 0;
  std::atomic<int> consumed_upto = 0;
  // Three task producers and one thread each add kTotal / 4 = 1000, so produced ends at 4000.
  constexpr int kTotal = 4000;
  rt.spawn([&]() -> asio::awaitable<void> {
    while (consumed_upto < kTotal) {
      co_await notify.wait();
      // Reading after waking covers every increment signalled before this point, even when several
      // signals merged into one wake-up.
      consumed_upto = produced.load();
    }
  });
  for (int p = 0; p < 3; ++p) {
    rt.spawn([&]() -> asio::awaitable<void> {
      for (int i = 0; i < kTotal / 4; ++i) {
        ++produced;
        notify.notify();
        // Yielding lets the consumer run between bursts of signals.
        if (i % 50 == 0) co_await yield_now();
      }
    });
  }
  std::thread outside([&] {
    for (int i = 0; i < kTotal / 4; ++i) {
      ++produced;
      notify.notify();
    }
  });
  outside.join();
  rt.settle();
  // The consumer stops below 4000 if the wake-up after the final increment was dropped.
  EXPECT_EQ(consumed_upto, kTotal);
}

TEST_F(SyncTest, WatchReceiversFollowTheValueAndEndWithTheSender) {
  auto watch = std::make_unique<Watch<int>>(0);
  constexpr int kLast = 2000;
  constexpr int kReceivers = 3;
  std::atomic<int> finished_in_order = 0;
  std::atomic<int> closed = 0;
  for (int r = 0; r < kReceivers; ++r) {
    rt.spawn([&, receiver = watch->subscribe()]() mutable -> asio::awaitable<void> {
      // Starts from the value present when the receiver was subscribed.
      int last_seen = receiver.get();
      bool in_order = true;
      // changed() yields false once the Watch is destroyed, ending the loop.
      while (co_await receiver.changed()) {
        // A change seen through get() before changed() reported it is reported again: never a step back.
        int value = receiver.get();
        in_order = in_order && value >= last_seen;
        last_seen = value;
      }
      ++closed;
      if (in_order && last_seen == kLast) ++finished_in_order;
    });
  }
  // All receivers are parked in changed() before the first set.
  rt.settle();
  rt.spawn([&]() -> asio::awaitable<void> {
    for (int v = 1; v <= kLast; ++v) {
      watch->set(v);
      // Yielding every ten sets lets receivers run mid-stream: they may skip values but must see
      // them rise.
      if (v % 10 == 0) co_await yield_now();
    }
  });
  rt.settle();
  EXPECT_EQ(watch->get(), kLast);
  // The Watch still exists, so no receiver has ended.
  EXPECT_EQ(closed, 0);
  // Destroying the Watch ends every receiver's loop.
  watch.reset();
  rt.settle();
  EXPECT_EQ(closed, kReceivers);
  // Each receiver ended on 2000 and never saw a smaller value after a larger one.
  EXPECT_EQ(finished_in_order, kReceivers);
}

TEST_F(SyncTest, WatchSubscriberWaitsForTheNextChangeOnly) {
  Watch<bool> signed_in(false);
  // Set before subscribing, so this change is not reported as one.
  signed_in.set(true);
  std::atomic<int> changes = 0;
  std::atomic<bool> first_value = false;
  rt.spawn([&, receiver = signed_in.subscribe()]() mutable -> asio::awaitable<void> {
    first_value = receiver.get();
    while (co_await receiver.changed()) ++changes;
  });
  rt.settle();
  EXPECT_TRUE(first_value);
  EXPECT_EQ(changes, 0);
  signed_in.set(false);
  rt.settle();
  // One set after subscribing gives one change.
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace quorvel::runtime::testing
