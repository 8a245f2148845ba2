#include "src/lifecycle/clock_watch.hpp"

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "src/lifecycle/lifecycle.hpp"

namespace quorvel::lifecycle {

namespace {

struct Wakeup {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool fired = false;
};

}  // namespace

bool clock_wait(base::nanoseconds duration, std::stop_token stop) {
  base::ManualClock* manual = base::clock().manual();
  if (!manual) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock held(mutex);
    return !never.wait_for(held, stop, duration, [] { return false; }) && !stop.stop_requested();
  }
  // The timer may fire after this thread gave up (or outlive it in the clock): it holds its own share.
  auto wakeup = std::make_shared<Wakeup>();
  const auto timer = manual->arm(manual->now() + duration, [wakeup] {
    std::lock_guard held(wakeup->mutex);
    wakeup->fired = true;
    wakeup->changed.notify_all();
  });
  std::unique_lock held(wakeup->mutex);
  if (wakeup->changed.wait(held, stop, [&] { return wakeup->fired; })) return true;
  held.unlock();
  manual->disarm(timer);
  return false;
}

void lifecycle_clock_watch(std::stop_token stop, const ClockTickReport& report) {
  int64_t previous_wall = base::now_ms();
  while (!stop.stop_requested()) {
    const base::Instant tick_start = base::mono_now();
    if (!clock_wait(kClockWatchTick, stop)) return;
    const int64_t wall = base::now_ms();
    report(lifecycle_clock_jump(previous_wall, wall, base::mono_now() - tick_start));
    previous_wall = wall;
  }
}

void lifecycle_thread_main(std::stop_token stop) {
  lifecycle_clock_watch(stop, [](std::optional<int64_t> jump_seconds) {
    if (jump_seconds) lifecycle_resume(fmt::format("clock jump of {} s", *jump_seconds));
  });
}

namespace {

// The program's watch threads: kept so that tests can stop them; the program itself ends with them running.
std::mutex threads_mutex;
std::vector<std::jthread> threads;

}  // namespace

void lifecycle_thread_start() {
  try {
    std::jthread watch(&lifecycle_thread_main);
    // Linux keeps 15 bytes of a thread's name; the rest of "quorvel-lifecycle" is cut off there.
    const std::string name = std::string(kLifecycleThreadName).substr(0, 15);
    (void)pthread_setname_np(watch.native_handle(), name.c_str());
    std::lock_guard held(threads_mutex);
    threads.push_back(std::move(watch));
  } catch (const std::system_error&) {
    base::fatal("lifecycle thread");
  }
}

void lifecycle_thread_stop_for_tests() {
  std::vector<std::jthread> stopping;
  {
    std::lock_guard held(threads_mutex);
    stopping.swap(threads);
  }
  stopping.clear();
}

}  // namespace quorvel::lifecycle
