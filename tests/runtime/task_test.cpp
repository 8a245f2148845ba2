/*
 * Tests for task lifetime. They cover an abort that lands while a task is parked in any kind of
 * wait or is about to start one, and check that aborted waiters leave the mutex and notify queues
 * working. They also check that spawned lambdas keep their captures, that exceptions leaving a
 * task are logged while aborts are not, and what Runtime::current() gives. Further tests cover
 * runtime destruction with unfinished tasks, abort of a system-clock sleep, and the stepped
 * runtime's order. Waits holds one of each waitable primitive, set so that a wait on it never
 * ends, and all() gives one coroutine per primitive for the abort and shutdown tests to iterate
 * over.
 */
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "base/log.hpp"
#include "fixture.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/one_shot.hpp"
#include "runtime/watch.hpp"

namespace quorvel::runtime::testing {
namespace {

// Counts its destruction, to show that a task's locals were cleaned up.
struct Sentinel {
  std::atomic<int>* destroyed;
  // Runs when the coroutine frame holding it is destroyed, whether by return, abort or the
  // runtime's end.
  ~Sentinel() { ++*destroyed; }
};

// Every kind of wait a task can be parked in, each set up so that it waits forever.
struct Waits {
  // Nothing is ever sent on these or set on the Watch, so their receivers wait.
  Waits() : channel_pair(channel<int>()), one_shot_pair(one_shot<int>()), watch(0) {}

  // Both ends are kept, so the channel stays open and receive() keeps waiting instead of ending.
  std::pair<Sender<int>, Receiver<int>> channel_pair;
  std::pair<OneShotSender<int>, OneShotReceiver<int>> one_shot_pair;
  Watch<int> watch;
  Notify notify;
  AsyncMutex mutex;
  // Declared after mutex, so it is initialised after it and destroyed before it. Holding the lock
  // makes every lock() in the waits queue.
  std::optional<AsyncMutex::Guard> held = mutex.try_lock();

  using Wait = std::function<asio::awaitable<void>(Waits&)>;
  // Each entry waits on one member of the Waits passed in. The sleep is an hour, and the timeout
  // wraps it in a two-hour limit.
  static std::vector<std::pair<const char*, Wait>> all() {
    return {
        {"sleep", [](Waits&) -> asio::awaitable<void> { co_await sleep(3600s); }},
        {"channel",
         [](Waits& w) -> asio::awaitable<void> { (void)co_await w.channel_pair.second.receive(); }},
        {"one-shot",
         [](Waits& w) -> asio::awaitable<void> { (void)co_await w.one_shot_pair.second.receive(); }},
        {"watch",
         [](Waits& w) -> asio::awaitable<void> {
           // Subscribed inside the coroutine, so changed() waits for a later set.
           auto receiver = w.watch.subscribe();
           (void)co_await receiver.changed();
         }},
        {"notify", [](Waits& w) -> asio::awaitable<void> { co_await w.notify.wait(); }},
        {"mutex", [](Waits& w) -> asio::awaitable<void> { (void)co_await w.mutex.lock(); }},
        {"timeout", [](Waits&) -> asio::awaitable<void> { (void)co_await timeout(7200s, sleep(3600s)); }},
    };
  }
};

using TaskTest = ManualRuntimeTest;

TEST_F(TaskTest, AbortEndsAWaitingTaskWithoutRunningTheRest) {
  for (auto& [name, wait] : Waits::all()) {
    SCOPED_TRACE(name);
    // A fresh Waits for each kind, so earlier sends, sets and releases don't carry over.
    Waits waits;
    std::atomic<int> destroyed = 0;
    std::atomic<bool> went_on = false;
    TaskHandle task = rt.spawn([&, wait]() -> asio::awaitable<void> {
      Sentinel sentinel{&destroyed};
      co_await wait(waits);
      went_on = true;
    });
    // Parks the task in its wait.
    rt.settle();
    EXPECT_FALSE(task.is_finished());

    task.abort();
    rt.settle();
    EXPECT_TRUE(task.is_finished());
    // The abort destroyed the frame, running Sentinel's destructor once.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(clock.armed(), 0u) << "the aborted wait left a timer armed";

    // What would have woken it now finds nobody.
    waits.channel_pair.first.send(1);
    waits.watch.set(1);
    waits.held.reset();
    // Two hours is enough for any leftover sleep or timeout timer to fire.
    rt.advance_and_settle(7200s);
    EXPECT_FALSE(went_on);
    task.abort();  // a finished task ignores it
  }
}

TEST_F(TaskTest, AnAbortEndsTheTaskAtItsNextWaitEvenWhenThatWaitIsSatisfiedAtOnce) {
  // Each wait set up so that it could finish without suspending.
  using Wait = std::function<asio::awaitable<void>(Waits&)>;
  // Each wait here could finish without suspending; the last is a job that must never run.
  const std::vector<std::pair<const char*, Wait>> ready = {
      {"sleep", [](Waits&) -> asio::awaitable<void> { co_await sleep(0s); }},
      {"channel",
       [](Waits& w) -> asio::awaitable<void> {
         w.channel_pair.first.send(1);
         (void)co_await w.channel_pair.second.receive();
       }},
      {"one-shot",
       [](Waits& w) -> asio::awaitable<void> {
         w.one_shot_pair.first.send(1);
         (void)co_await w.one_shot_pair.second.receive();
       }},
      {"watch",
       [](Waits& w) -> asio::awaitable<void> {
         auto receiver = w.watch.subscribe();
         w.watch.set(1);
         (void)co_await receiver.changed();
       }},
      {"notify",
       [](Waits& w) -> asio::awaitable<void> {
         w.notify.notify();
         co_await w.notify.wait();
       }},
      {"mutex",
       [](Waits& w) -> asio::awaitable<void> {
         w.held.reset();
         (void)co_await w.mutex.lock();
       }},
      {"timeout", [](Waits&) -> asio::awaitable<void> { (void)co_await timeout(1s, sleep(0s)); }},
      {"blocking job",
       [](Waits&) -> asio::awaitable<void> {
         (void)co_await Runtime::current()->spawn_blocking([] { ADD_FAILURE() << "the job ran"; });
       }},
  };
  for (auto& [name, wait] : ready) {
    SCOPED_TRACE(name);
    Waits waits;
    std::atomic<bool> running = false;
    std::atomic<bool> aborted = false;
    std::atomic<bool> went_on = false;
    TaskHandle task = rt.spawn([&, wait]() -> asio::awaitable<void> {
      running = true;
      // Busy, not waiting: the abort comes while the task holds its worker.
      while (!aborted) std::this_thread::yield();
      // The abort already came, so the task must end here even though this wait needs no
      // suspension.
      co_await wait(waits);
      went_on = true;
    });
    while (!running) std::this_thread::yield();
    // Setting aborted only after the call guarantees the abort precedes the wait.
    task.abort();
    aborted = true;
    rt.settle();
    EXPECT_TRUE(task.is_finished());
    EXPECT_FALSE(went_on);
  }
}

TEST_F(TaskTest, AnAbortedConsumerTakesNothingMoreFromItsBacklog) {
  auto [tx, rx] = channel<int>();
  // A backlog of 1000 values, so every receive() could complete at once.
  for (int i = 0; i < 1000; ++i) tx.send(i);
  std::atomic<int> taken = 0;
  std::atomic<bool> running = false;
  std::atomic<bool> aborted = false;
  TaskHandle task = rt.spawn([&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
    running = true;
    while (!aborted) std::this_thread::yield();
    while (co_await rx.receive()) ++taken;
  });
  while (!running) std::this_thread::yield();
  task.abort();
  aborted = true;
  rt.settle();
  EXPECT_TRUE(task.is_finished());
  // The first receive already sees the abort and takes nothing.
  EXPECT_EQ(taken, 0);
}

TEST_F(TaskTest, AbortedWaiterLeavesTheQueuesUsable) {
  AsyncMutex mutex;
  Notify notify;
  // The held lock queues the waiters in spawn order: first, second, third.
  auto held = mutex.try_lock();
  Journal journal;
  auto waiter = [&](std::string name) {
    return rt.spawn([&, name]() -> asio::awaitable<void> {
      auto guard = co_await mutex.lock();
      co_await notify.wait();
      journal.add(name);
    });
  };
  TaskHandle first = waiter("first");
  rt.settle();
  TaskHandle second = waiter("second");
  rt.settle();
  TaskHandle third = waiter("third");
  rt.settle();

  // Removes second from the middle of the queue.
  second.abort();
  rt.settle();
  // Gives the lock to first, which then waits on notify while holding it.
  held.reset();
  rt.settle();
  // "first" holds the lock and waits for the signal; an abort of it must pass the lock on.
  first.abort();
  rt.settle();
  // Only third, now holding the lock, waits on notify, so the one signal reaches it.
  notify.notify();
  rt.settle();
  // second was aborted in the queue and first before the signal, so only third wrote a line.
  EXPECT_EQ(journal.lines(), std::vector<std::string>{"third"});
  // third's guard went with its frame, so the mutex is free.
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST_F(TaskTest, SpawnKeepsTheLambdasCapturesAlive) {
  auto [tx, rx] = channel<std::string>();
  {
    // The last outside owner goes at the closing brace; only the lambda's copy keeps the string
    // through the sleep.
    auto text = std::make_shared<std::string>("kept");
    rt.spawn([text, tx]() -> asio::awaitable<void> {
      co_await sleep(1s);
      tx.send(*text);
    });
  }
  rt.advance_and_settle(1s);
  EXPECT_EQ(rx.try_receive(), "kept");
}

TEST_F(TaskTest, AnExceptionLeavingATaskIsLoggedAndAnAbortIsNot) {
  // Collects log messages written while it exists.
  log::Capture capture;
  rt.spawn([]() -> asio::awaitable<void> {
    co_await sleep(1s);
    throw std::runtime_error("disk gone");
  });
  TaskHandle aborted = rt.spawn([]() -> asio::awaitable<void> { co_await sleep(10s); });
  rt.settle();
  // Aborted while sleeping; the log must hold only the failed task's message.
  aborted.abort();
  rt.advance_and_settle(1s);
  EXPECT_EQ(capture.messages(log::Level::error, "quorvel_desktop_lib::runtime"),
            std::vector<std::string>{"task failed {disk gone}"});
}

TEST_F(TaskTest, CurrentRuntimeIsKnownOnItsThreadsOnly) {
  std::atomic<Runtime*> in_task = nullptr;
  rt.spawn([&]() -> asio::awaitable<void> {
    // Inside a task on a worker, current() gives rt.
    in_task = Runtime::current();
    co_return;
  });
  rt.settle();
  EXPECT_EQ(in_task, &rt);
  // The test's own thread is not a worker, so it gets nullptr.
  EXPECT_EQ(Runtime::current(), nullptr);
  EXPECT_EQ(rt.worker_count(), 4u);
}

TEST(RuntimeShutdown, DestroysEveryUnfinishedTaskWhereverItWaits) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  std::atomic<int> destroyed = 0;
  int spawned = 0;
  TaskHandle outlives_runtime;
  {
    Waits waits;
    // Declared after waits, so it is destroyed first and its tasks go before the primitives they
    // wait on.
    Runtime rt(Runtime::Options{.workers = 2});
    for (auto& [name, wait] : Waits::all()) {
      // Each spawn overwrites the handle, so the one kept is the last entry's, the timeout task's.
      outlives_runtime = rt.spawn([&destroyed, &waits, wait]() -> asio::awaitable<void> {
        Sentinel sentinel{&destroyed};
        co_await wait(waits);
      });
      ++spawned;
    }
    // A task that owns the channel it waits on is reachable from nothing but that channel.
    auto [tx, rx] = channel<int>();
    // The task owns both ends, so its channel never closes; only the runtime's destruction can end
    // it.
    rt.spawn([&destroyed, tx, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
      Sentinel sentinel{&destroyed};
      (void)co_await rx.receive();
    });
    ++spawned;
    // One that runs to its end.
    rt.spawn([&destroyed]() -> asio::awaitable<void> {
      Sentinel sentinel{&destroyed};
      co_return;
    });
    ++spawned;
    rt.settle();
    // At least the finished task is gone; the others are still parked.
    EXPECT_GE(destroyed, 1);  // the one that ran to its end
  }
  // Every frame, including the self-owning one, ran its Sentinel destructor when the runtime was
  // destroyed.
  EXPECT_EQ(destroyed, spawned);
  EXPECT_EQ(clock.armed(), 0u);
  // A handle that outlives its runtime reports finished, and accepting abort does nothing.
  EXPECT_TRUE(outlives_runtime.is_finished());
  outlives_runtime.abort();
}

TEST(RuntimeSystemClock, AbortEndsASleepOnTheSystemClock) {
  // No ScopedClock here, so the sleep runs on the system clock.
  Runtime rt(Runtime::Options{.workers = 2});
  std::atomic<bool> went_on = false;
  TaskHandle task = rt.spawn([&]() -> asio::awaitable<void> {
    co_await sleep(std::chrono::hours(1));
    went_on = true;
  });
  // Aborts at once; the hour-long sleep must be cancelled.
  task.abort();
  // settle() does not see a system timer's cancellation until asio hands it to the task: wait for the end.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!task.is_finished() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_TRUE(task.is_finished());
  EXPECT_FALSE(went_on);
}


// A stepped runtime replays a run exactly: nothing runs between settles, the tasks one instant wakes run in
// the order they were woken, and a blocking job runs on the worker, its task resuming behind what was queued.
TEST(SteppedRuntime, RunsOnlyWhenSettledAndInTheOrderWoken) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  // One worker in stepped mode: tasks run only while settle() runs.
  Runtime rt(Runtime::Options{.workers = 1, .stepped = true});
  Journal journal;
  std::atomic<bool> ran = false;
  rt.spawn([&]() -> asio::awaitable<void> {
    ran = true;
    co_return;
  });
  // However long the caller takes, the worker waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Twenty real milliseconds passed without a settle, so the task hasn't run.
  EXPECT_FALSE(ran);
  rt.settle();
  EXPECT_TRUE(ran);

  std::thread::id worker, job_thread;
  for (const char* name : {"a", "b", "c"}) {
    rt.spawn([&, name = std::string(name)]() -> asio::awaitable<void> {
      // All three wake at the same instant, in the order they slept: a, b, c.
      co_await sleep(1s);
      journal.add(name);
      if (name == "a") {
        worker = std::this_thread::get_id();
        // In stepped mode the job runs on the worker. a resumes only after b and c, which were
        // queued before its continuation.
        co_await rt.spawn_blocking([&] { job_thread = std::this_thread::get_id(); });
        journal.add("a after its job");
      }
    });
  }
  rt.advance_and_settle(1s);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"a", "b", "c", "a after its job"}));
  // The job ran on the same thread as a's task.
  EXPECT_EQ(job_thread, worker);
}
}  // namespace
}  // namespace quorvel::runtime::testing
