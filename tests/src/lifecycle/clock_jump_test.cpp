/*
 * Tests lifecycle_clock_jump(previous wall ms, current wall ms, monotonic step). With a 2 s
 * monotonic step, it reports a wall step above 17 s as a jump in whole seconds. Backward wall
 * steps are not reported, and neither are small forward ones.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/lifecycle/clock_jump.hpp"

namespace quorvel::lifecycle {
namespace {

using namespace std::chrono_literals;

TEST(ClockJump, TellsABreakFromAnOrdinaryTick) {
  // A fixed starting wall time; only the step added to it matters.
  constexpr int64_t kWall = 1'767'225'600'000;
  struct Case {
    const char* what;
    int64_t wall_step_ms;
    base::nanoseconds mono_step;
    std::optional<int64_t> jump;
  };
  // The cases also show a report when the monotonic step itself exceeds 17 s. A negative wall step
  // then reports 0, and 20999 ms truncates to 20.
  const std::vector<Case> cases = {
      {"ordinary tick", 2'000, 2s, std::nullopt},
      {"clock set forward by an hour", 3'602'000, 2s, 3602},
      {"clock set forward by 10 s", 12'000, 2s, std::nullopt},
      {"clock set back by an hour", -3'598'000, 2s, std::nullopt},
      {"wall step exactly 15 s over the tick", 17'000, 2s, std::nullopt},
      {"wall step a millisecond more", 17'001, 2s, 17},
      {"tick of exactly 17 s", 17'000, 17s, std::nullopt},
      {"tick a nanosecond over 17 s", 17'000, 17s + 1ns, 17},
      {"long tick while the clock went back", -5'000, 20min, 0},
      {"sleep the monotonic clock did not see", 1'200'000, 2s, 1200},
      {"fractions of the wall step are dropped", 20'999, 2s, 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lifecycle_clock_jump(kWall, kWall + c.wall_step_ms, c.mono_step), c.jump) << c.what;
  }
}

}  // namespace
}  // namespace quorvel::lifecycle
