/*
 * Tests for spawn_blocking on the four-worker manual-clock fixture. They check that results and
 * thrown exceptions come back as std::expected values, and that jobs run side by side without
 * holding the workers. They also check that an abort lets a running job finish but ends its task,
 * and that a job taking a std::stop_token is stopped by an abort or by the runtime's destruction.
 * Latches pin threads at known points, and settle() runs everything before the shared values are
 * checked.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "fixture.hpp"

namespace quorvel::runtime::testing {
namespace {

using BlockingTest = ManualRuntimeTest;

TEST_F(BlockingTest, ReturnsValuesAndExceptionsAsValues) {
  // Starting at 0 rather than at a value lets each check show whether the task overwrote it.
  std::expected<int, JobFailed> number = 0;
  std::expected<std::string, JobFailed> text;
  std::expected<void, JobFailed> nothing;
  std::expected<int, JobFailed> thrown = 0;
  std::expected<int, JobFailed> odd = 0;
  std::atomic<Runtime*> job_runtime = nullptr;
  rt.spawn([&]() -> asio::awaitable<void> {
    number = co_await rt.spawn_blocking([] { return 42; });
    std::string local = "read from disk";
    // local lives in the coroutine frame and the job captures it by reference, so the frame must
    // stay put until the job returns.
    text = co_await rt.spawn_blocking([&local] { return local; });
    // Read on the job's own thread; the test expects it to name rt even there.
    nothing = co_await rt.spawn_blocking([&] { job_runtime = Runtime::current(); });
    // A std::exception becomes JobFailed carrying its what() text.
    thrown = co_await rt.spawn_blocking([]() -> int { throw std::runtime_error("database is locked"); });
    // A thrown int has no message, so it maps to the fixed text "unknown exception".
    odd = co_await rt.spawn_blocking([]() -> int { throw 7; });
  });
  // settle() returns only once the task and all its jobs are done, so the results can be read
  // without locks.
  rt.settle();
  EXPECT_EQ(number, 42);
  EXPECT_EQ(text, "read from disk");
  EXPECT_TRUE(nothing.has_value());
  EXPECT_EQ(job_runtime, &rt);
  EXPECT_EQ(thrown, std::unexpected(JobFailed{"database is locked"}));
  EXPECT_EQ(odd, std::unexpected(JobFailed{"unknown exception"}));
}

TEST_F(BlockingTest, BlockingJobsRunBesideEachOtherAndBesideTheTasks) {
  // Each job returns only once all of them have started: more jobs than workers, all blocked at once,
  // while a task still runs on the workers.
  constexpr int kJobs = 10;
  // Ten jobs each count down once, and wait() returns only while all ten are running together.
  // With four workers, that shows jobs do not take worker threads.
  std::latch all_started(kJobs);
  std::latch release(1);
  std::atomic<int> done = 0;
  for (int i = 0; i < kJobs; ++i) {
    rt.spawn([&]() -> asio::awaitable<void> {
      (void)co_await rt.spawn_blocking([&] {
        all_started.count_down();
        // Keeps every job blocked until the main thread lets them go.
        release.wait();
      });
      ++done;
    });
  }
  all_started.wait();
  std::atomic<bool> task_ran = false;
  // Spawned while all ten jobs block; it can run only if the workers are free of them.
  rt.spawn([&]() -> asio::awaitable<void> {
    task_ran = true;
    co_return;
  });
  while (!task_ran) std::this_thread::yield();
  // release has not been counted down, so no job has returned and no task has gone past its
  // co_await.
  EXPECT_EQ(done, 0);
  release.count_down();
  // Once released, each job returns and its task increments done, giving 10.
  rt.settle();
  EXPECT_EQ(done, kJobs);
}

TEST_F(BlockingTest, AbortDuringAJobLetsItFinishAndEndsTheTask) {
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> job_finished = false;
  std::atomic<bool> went_on = false;
  // The job writes the frame's local after the abort, so the abort must keep the frame alive until
  // the job returns.
  TaskHandle task = rt.spawn([&]() -> asio::awaitable<void> {
    int local = 0;
    (void)co_await rt.spawn_blocking([&] {
      started.count_down();
      release.wait();
      local = 1;  // the task's frame must still be there
      job_finished = true;
    });
    went_on = true;
  });
  started.wait();
  // Abort while the job is parked on release: the job runs to its end, but the task must not
  // resume.
  task.abort();
  release.count_down();
  rt.settle();
  EXPECT_TRUE(job_finished);
  EXPECT_FALSE(went_on);
  EXPECT_TRUE(task.is_finished());
}

// A job that runs until it is told to stop, as a stalled transfer would.
bool wait_for_stop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock held(mutex);
  // The predicate is always false, so wait_for returns false on both a stop and the ten-second
  // limit. The || then reports whether the stop came, so true means stopped, not timed out.
  return woken.wait_for(held, stop, std::chrono::seconds(10), [] { return false; }) || stop.stop_requested();
}

TEST_F(BlockingTest, AnAbortStopsAJobThatTakesAStopToken) {
  std::latch started(1);
  std::atomic<bool> stopped = false;
  std::atomic<bool> went_on = false;
  TaskHandle task = rt.spawn([&]() -> asio::awaitable<void> {
    (void)co_await rt.spawn_blocking([&](std::stop_token stop) {
      started.count_down();
      stopped = wait_for_stop(stop);
    });
    went_on = true;
  });
  started.wait();
  // Without the stop request the job would sit out its full ten seconds.
  task.abort();
  rt.settle();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(task.is_finished());
  EXPECT_FALSE(went_on);
}

TEST(BlockingShutdown, TheRuntimesEndStopsAJobThatTakesAStopToken) {
  std::atomic<bool> stopped = false;
  std::latch started(1);
  const auto began = std::chrono::steady_clock::now();
  {
    // No manual clock here; the runtime's destruction at the closing brace must stop the job
    // through its token.
    Runtime rt(Runtime::Options{.workers = 2});
    rt.spawn([&]() -> asio::awaitable<void> {
      (void)co_await Runtime::current()->spawn_blocking([&](std::stop_token stop) {
        started.count_down();
        stopped = wait_for_stop(stop);
      });
    });
    started.wait();
  }
  EXPECT_TRUE(stopped);
  // Unstopped, the job would wait ten seconds; finishing under five shows the destructor stopped
  // it rather than waiting it out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quorvel::runtime::testing
