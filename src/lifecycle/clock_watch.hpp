#pragma once

// The clock watch: a thread that notices a break the program did not see happen (a sleep the power
// notifications missed, a clock set forward) by comparing, every 2 s, how far the wall clock moved with how
// far the monotonic clock moved.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include "base/clock.hpp"
#include "src/lifecycle/clock_jump.hpp"

namespace quorvel::lifecycle {

// What each tick found: the whole seconds of the wall step on a break, else none.
using ClockTickReport = std::function<void(std::optional<int64_t> jump_seconds)>;

// Waits `duration` of the process clock's monotonic time on the calling thread: on a ManualClock as a timer
// armed on it (fired by the test's advance()), else for real. False when `stop` was requested first.
bool clock_wait(base::nanoseconds duration, std::stop_token stop);

// The watch loop on the calling thread: every 2 s of the process clock, one tick reported to `report`.
// Returns only when `stop` is requested (the program's thread is never stopped).
void lifecycle_clock_watch(std::stop_token stop, const ClockTickReport& report);

// Body of the "quorvel-lifecycle" thread: the watch loop, each break handed to lifecycle_resume with
// "clock jump of {} s". Runs until `stop` is requested, which the program never does.
void lifecycle_thread_main(std::stop_token stop);
// Starts "quorvel-lifecycle"; the program never joins it. A thread that cannot be created stops the program
// with the fatal error "lifecycle thread". Main thread (the setup step).
void lifecycle_thread_start();
// Tests only: stops and joins the threads lifecycle_thread_start started.
void lifecycle_thread_stop_for_tests();

}  // namespace quorvel::lifecycle
