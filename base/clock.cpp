/*
 * Implements the real clock, a hand-moved test clock with its own timer queue, and the
 * process-wide clock pointer. ManualClock keeps whole wall milliseconds, their sub-millisecond
 * remainder and a monotonic instant, all guarded by one mutex. advance() takes due timers one by
 * one, moving the clock to each deadline before running it with the mutex released. The process
 * clock is an atomic pointer that starts at a static SystemClock.
 */
#include "base/clock.hpp"

#include <atomic>
#include <stdexcept>
#include <vector>

namespace quorvel::base {

int64_t SystemClock::now_ms() const {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<milliseconds>(since_epoch).count();
  // A reading before 1970 comes out negative and is clamped to 0.
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

ManualClock::ManualClock(int64_t wall_ms) : wall_ms_(wall_ms), mono_(Instant{} + std::chrono::hours(1)) {}

int64_t ManualClock::now_ms() const {
  std::lock_guard held(mutex_);
  return wall_ms_ < 0 ? 0 : wall_ms_;
}

Instant ManualClock::now() const {
  std::lock_guard held(mutex_);
  return mono_;
}

void ManualClock::move_to(Instant to) {
  // Example: two 1.5 ms steps leave 1 ms plus 0.5 ms, then 2 ms plus 0, so wall_ms_ gains 3 ms in
  // all.
  wall_rest_ += to - mono_;
  const auto whole = std::chrono::duration_cast<milliseconds>(wall_rest_);
  wall_ms_ += whole.count();
  wall_rest_ -= whole;
  mono_ = to;
}

void ManualClock::advance(nanoseconds by) {
  if (by < nanoseconds(0)) throw std::invalid_argument("a manual clock does not move backwards");
  Instant target;
  {
    std::lock_guard held(mutex_);
    target = mono_ + by;
  }
  // Fire one timer at a time, so a timer armed by a callback that falls due before the target fires too.
  for (;;) {
    std::function<void()> fire;
    {
      std::lock_guard held(mutex_);
      auto first = timers_.begin();
      if (first == timers_.end() || first->first.first > target) break;
      // A timer armed with a deadline already passed fires without moving the clock backwards.
      move_to(std::max(first->first.first, mono_));
      fire = std::move(first->second);
      timers_.erase(first);
    }
    // Runs unlocked, so the callback may arm or disarm timers without deadlocking.
    fire();
  }
  std::lock_guard held(mutex_);
  move_to(target);
}

void ManualClock::set_wall_ms(int64_t wall_ms) {
  std::lock_guard held(mutex_);
  wall_ms_ = wall_ms;
  wall_rest_ = nanoseconds(0);
}

ManualClock::TimerId ManualClock::arm(Instant deadline, std::function<void()> fire) {
  std::lock_guard held(mutex_);
  // Ids only grow, so equal deadlines fire in the order they were armed.
  TimerId id = next_id_++;
  timers_.emplace(std::make_pair(deadline, id), std::move(fire));
  return id;
}

bool ManualClock::disarm(TimerId id) {
  std::lock_guard held(mutex_);
  // The map is ordered by deadline, so finding an id takes a linear scan.
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

std::size_t ManualClock::armed() const {
  std::lock_guard held(mutex_);
  return timers_.size();
}

bool ManualClock::next_deadline(Instant* deadline) const {
  std::lock_guard held(mutex_);
  if (timers_.empty()) return false;
  *deadline = timers_.begin()->first.first;
  return true;
}

namespace {
SystemClock system_clock;
std::atomic<Clock*> process_clock{&system_clock};
}  // namespace

Clock& clock() {
  return *process_clock.load(std::memory_order_acquire);
}

void set_clock(Clock* clock) {
  // Release pairs with the acquire in clock(), so readers see a fully built clock.
  process_clock.store(clock ? clock : &system_clock, std::memory_order_release);
}

}  // namespace quorvel::base
