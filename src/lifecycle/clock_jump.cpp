/*
 * Decides from one tick's wall and monotonic steps whether the clock jumped, and on a jump answers
 * the wall step in whole seconds.
 */
#include "src/lifecycle/clock_jump.hpp"

#include <chrono>

namespace quorvel::lifecycle {

std::optional<int64_t> lifecycle_clock_jump(int64_t previous_wall_ms, int64_t wall_ms,
                                            base::nanoseconds mono_step) {
  // A wall clock that went back or stood still gives a zero step, so only a forward jump or a long
  // tick counts.
  const base::nanoseconds wall_step = wall_ms > previous_wall_ms
                                          ? base::nanoseconds(base::milliseconds(wall_ms - previous_wall_ms))
                                          : base::nanoseconds::zero();
  // Example: wall 1000 to 20000 ms over a 2 s tick gives 19 s, above 2 + 15 s, so 19 is answered.
  const bool jumped = wall_step > mono_step + kClockJumpSlack || mono_step > kClockTickLimit;
  if (!jumped) return std::nullopt;
  return std::chrono::duration_cast<base::seconds>(wall_step).count();
}

}  // namespace quorvel::lifecycle
