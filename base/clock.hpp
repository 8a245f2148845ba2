#pragma once

// The program's two clocks: the wall clock (milliseconds since 1970, the time base of everything stored, sent
// or compared with the service) and the monotonic clock (intervals within one run). Both are read through the
// process clock, which tests replace with a ManualClock that only moves when told to and fires the timers
// armed on it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace quorvel::base {

using Instant = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

class ManualClock;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock milliseconds since 1970; 0 for any time before 1970. Any thread.
  virtual int64_t now_ms() const = 0;
  // Monotonic instant. Any thread.
  virtual Instant now() const = 0;
  // The manual clock behind this clock, when timers must be armed on it instead of on the system's timers.
  virtual ManualClock* manual() { return nullptr; }
};

class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override;
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that tests move by hand. Timers armed on it fire from advance(), in deadline order (ties in the
// order they were armed), each with the clock standing at its deadline, on the thread that calls advance().
class ManualClock final : public Clock {
 public:
  using TimerId = uint64_t;

  explicit ManualClock(int64_t wall_ms = 1'767'225'600'000);  // 2026-01-01T00:00:00Z

  int64_t now_ms() const override;
  Instant now() const override;
  ManualClock* manual() override { return this; }

  // Moves both clocks forward by `by`, firing every timer that falls due on the way. The wall clock keeps
  // what is left below a millisecond, so many small steps add up. A negative `by` throws
  // std::invalid_argument and moves nothing: time here never runs backwards.
  void advance(nanoseconds by);
  // Sets the wall clock alone (to the whole millisecond), as a clock change or a sleep the monotonic clock
  // did not see would.
  void set_wall_ms(int64_t wall_ms);

  // Arms a timer; one already due fires on the next advance() (even advance(0ns)).
  TimerId arm(Instant deadline, std::function<void()> fire);
  // Disarms a timer; false when it already fired or was disarmed.
  bool disarm(TimerId id);
  std::size_t armed() const;
  // The earliest armed deadline, if any.
  bool next_deadline(Instant* deadline) const;

 private:
  mutable std::mutex mutex_;
  // Moves both clocks to `to`; the caller holds the mutex.
  void move_to(Instant to);

  int64_t wall_ms_;
  // The part of the wall clock's advance below a millisecond, not yet counted in wall_ms_.
  nanoseconds wall_rest_{0};
  Instant mono_;
  TimerId next_id_ = 1;
  std::map<std::pair<Instant, TimerId>, std::function<void()>> timers_;
};

// The process clock (a SystemClock unless a test installed another).
Clock& clock();
// Installs `clock` as the process clock; nullptr restores the system clock. The caller keeps it alive.
void set_clock(Clock* clock);

// Installs a clock for the lifetime of the object.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) { set_clock(&clock); }
  ~ScopedClock() { set_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

// Wall-clock milliseconds since 1970 (0 before 1970) from the process clock.
inline int64_t now_ms() {
  return clock().now_ms();
}
// Monotonic instant from the process clock.
inline Instant mono_now() {
  return clock().now();
}

}  // namespace quorvel::base
