#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include "fixture.hpp"

namespace quorvel::runtime::testing {
namespace {

using BlockingTest = ManualRuntimeTest;

TEST_F(BlockingTest, ReturnsValuesAndExceptionsAsValues) {
  std::expected<int, JobFailed> number = 0;
  std::expected<std::string, JobFailed> text;
  std::expected<void, JobFailed> nothing;
  std::expected<int, JobFailed> thrown = 0;
  std::expected<int, JobFailed> odd = 0;
  std::atomic<Runtime*> job_runtime = nullptr;
  rt.spawn([&]() -> asio::awaitable<void> {
    number = co_await rt.spawn_blocking([] { return 42; });
    std::string local = "read from disk";
    text = co_await rt.spawn_blocking([&local] { return local; });
    nothing = co_await rt.spawn_blocking([&] { job_runtime = Runtime::current(); });
    thrown = co_await rt.spawn_blocking([]() -> int { throw std::runtime_error("database is locked"); });
    odd = co_await rt.spawn_blocking([]() -> int { throw 7; });
  });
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
  std::latch all_started(kJobs);
  std::latch release(1);
  std::atomic<int> done = 0;
  for (int i = 0; i < kJobs; ++i) {
    rt.spawn([&]() -> asio::awaitable<void> {
      (void)co_await rt.spawn_blocking([&] {
        all_started.count_down();
        release.wait();
      });
      ++done;
    });
  }
  all_started.wait();
  std::atomic<bool> task_ran = false;
  rt.spawn([&]() -> asio::awaitable<void> {
    task_ran = true;
    co_return;
  });
  while (!task_ran) std::this_thread::yield();
  EXPECT_EQ(done, 0);
  release.count_down();
  rt.settle();
  EXPECT_EQ(done, kJobs);
}

TEST_F(BlockingTest, AbortDuringAJobLetsItFinishAndEndsTheTask) {
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> job_finished = false;
  std::atomic<bool> went_on = false;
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
  task.abort();
  release.count_down();
  rt.settle();
  EXPECT_TRUE(job_finished);
  EXPECT_FALSE(went_on);
  EXPECT_TRUE(task.is_finished());
}

}  // namespace
}  // namespace quorvel::runtime::testing
