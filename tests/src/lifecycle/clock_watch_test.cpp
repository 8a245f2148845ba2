#include "src/lifecycle/clock_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quorvel::lifecycle {
namespace {

using namespace std::chrono_literals;

// The watch loop on a thread of its own, driven by a manual clock: each step waits (in real time, briefly)
// until the loop has armed its next 2 s wait, so a tick is over before the clock moves again.
class ClockWatchLoop : public ::testing::Test {
 protected:
  ClockWatchLoop() {
    watch = std::jthread([this](std::stop_token stop) {
      lifecycle_clock_watch(stop, [this](std::optional<int64_t> jump) {
        std::lock_guard held(mutex);
        reports.push_back(jump);
      });
    });
    wait_armed();
  }

  void wait_armed() {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (clock.armed() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ASSERT_EQ(clock.armed(), 1u);
  }
  // One tick of 2 s of monotonic time, with the wall clock moved by `wall_extra` on top of it.
  void tick(base::milliseconds wall_extra = 0ms) {
    clock.set_wall_ms(clock.now_ms() + wall_extra.count());
    clock.advance(kClockWatchTick);
    wait_armed();
  }
  std::vector<std::optional<int64_t>> seen() {
    std::lock_guard held(mutex);
    return reports;
  }

  base::ManualClock clock;
  base::ScopedClock scoped{clock};
  std::mutex mutex;
  std::vector<std::optional<int64_t>> reports;
  // Last: stopped and joined before what its thread uses goes away.
  std::jthread watch;
};

TEST_F(ClockWatchLoop, TicksEveryTwoSecondsOfTheProcessClock) {
  tick();
  tick(1h);
  tick(10s);
  tick(-1h);
  tick();
  EXPECT_EQ(seen(), (std::vector<std::optional<int64_t>>{std::nullopt, 3602, std::nullopt, std::nullopt,
                                                         std::nullopt}));
}

TEST_F(ClockWatchLoop, StopsWhenAskedWhileWaiting) {
  watch.request_stop();
  watch.join();
  EXPECT_EQ(clock.armed(), 0u);
  EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace quorvel::lifecycle
