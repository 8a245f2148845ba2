#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "base/clock.hpp"

namespace quorvel::base {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, SmallStepsAddUpOnTheWallClock) {
  ManualClock clock(1'000);
  for (int i = 0; i < 1000; ++i) clock.advance(500us);
  EXPECT_EQ(clock.now_ms(), 1'500);

  // Timers firing on the way count their share too.
  std::vector<int64_t> seen;
  const Instant start = clock.now();
  for (int i = 1; i <= 4; ++i) clock.arm(start + i * 250us, [&] { seen.push_back(clock.now_ms()); });
  clock.advance(1ms);
  EXPECT_EQ(seen, (std::vector<int64_t>{1'500, 1'500, 1'500, 1'501}));

  // A wall clock set by hand starts on its whole millisecond.
  clock.advance(900us);
  clock.set_wall_ms(5'000);
  clock.advance(200us);
  EXPECT_EQ(clock.now_ms(), 5'000);
}

TEST(ManualClockTest, RefusesToMoveBackwards) {
  ManualClock clock(1'000);
  bool fired = false;
  clock.arm(clock.now(), [&] { fired = true; });
  const Instant before = clock.now();
  EXPECT_THROW(clock.advance(-1ms), std::invalid_argument);
  EXPECT_EQ(clock.now(), before);
  EXPECT_EQ(clock.now_ms(), 1'000);
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace quorvel::base
