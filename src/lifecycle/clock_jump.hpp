#pragma once

// The clock-jump test of one tick of the clock watch.

#include <cstdint>
#include <optional>

#include "base/clock.hpp"

namespace quorvel::lifecycle {

inline constexpr base::seconds kClockWatchTick{2};
// How far the wall clock may run ahead of the monotonic clock within one tick.
inline constexpr base::seconds kClockJumpSlack{15};
// A tick that took longer than this counts as a break by itself.
inline constexpr base::seconds kClockTickLimit{17};

// One tick: the wall clock (ms since 1970) read at the end of the previous tick and now, and the monotonic
// time the tick took. A break when the wall step (zero when the clock went back) exceeds the monotonic step
// plus 15 s, or the monotonic step exceeds 17 s, both strictly. Answers the whole seconds of the wall step on
// a break, else none. Pure.
std::optional<int64_t> lifecycle_clock_jump(int64_t previous_wall_ms, int64_t wall_ms,
                                            base::nanoseconds mono_step);

}  // namespace quorvel::lifecycle
