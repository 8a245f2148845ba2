#include "framework/event_loop.hpp"

#include <future>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "base/fatal.hpp"

namespace quorvel::framework {

namespace {

// How long the main thread watches the queue before it sleeps. Long enough to cover the gap between two
// messages of a burst as the stream's thread handles them; short enough that an idle loop sleeps at once
// in human terms.
constexpr std::chrono::microseconds kWatchBeforeSleep(50);

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

EventLoop::EventLoop() : main_(std::this_thread::get_id()) {}

EventLoop::~EventLoop() {
  end();
}

bool EventLoop::post(std::function<void()> work) {
  {
    std::lock_guard held(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(work));
    queued_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  return true;
}

bool EventLoop::call(const std::function<void()>& work) {
  if (is_main_thread()) {
    work();
    return true;
  }
  // The promise lives in the queued function: dropping the work unrun (the loop ended) breaks it and wakes
  // us.
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  if (!post([&work, done] {
        work();
        done->set_value();
      })) {
    return false;
  }
  done.reset();
  try {
    ran.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

void EventLoop::quit(int code) {
  {
    std::lock_guard held(mutex_);
    if (!quit_code_) quit_code_ = code;
    // What is queued now still runs; the marker below stops the loop after it.
    queue_.push_back(nullptr);
    queued_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

bool EventLoop::ended() const {
  std::lock_guard held(mutex_);
  return ended_;
}

std::optional<std::function<void()>> EventLoop::take(std::unique_lock<std::mutex>& held) {
  (void)held;
  if (queue_.empty()) return std::nullopt;
  auto work = std::move(queue_.front());
  queue_.pop_front();
  if (queue_.empty()) queued_.store(false, std::memory_order_relaxed);
  return work;
}

void EventLoop::wait_for_work(std::unique_lock<std::mutex>& held,
                              std::optional<std::chrono::steady_clock::time_point> until) {
  if (!queue_.empty()) return;
  held.unlock();
  auto watch_end = std::chrono::steady_clock::now() + kWatchBeforeSleep;
  if (until && *until < watch_end) watch_end = *until;
  // The clock is read every so many turns only: a read costs more than a turn.
  for (unsigned turn = 1; !queued_.load(std::memory_order_acquire); ++turn) {
    cpu_relax();
    if (turn % 64 == 0 && std::chrono::steady_clock::now() >= watch_end) break;
  }
  held.lock();
  const auto has_work = [&] { return !queue_.empty(); };
  if (until) {
    wake_.wait_until(held, *until, has_work);
  } else {
    wake_.wait(held, has_work);
  }
}

int EventLoop::run() {
  if (!is_main_thread()) base::fatal("the event loop runs on the main thread only");
  std::unique_lock held(mutex_);
  while (true) {
    wait_for_work(held, std::nullopt);
    auto work = take(held);
    if (!*work) {
      if (quit_code_) break;
      continue;
    }
    held.unlock();
    (*work)();
    work.reset();
    held.lock();
  }
  const int code = *quit_code_;
  std::deque<std::function<void()>> dropped;
  ended_ = true;
  dropped.swap(queue_);
  queued_.store(false, std::memory_order_relaxed);
  held.unlock();
  return code;
}

std::size_t EventLoop::run_pending() {
  if (!is_main_thread()) base::fatal("the event loop runs on the main thread only");
  std::size_t count = 0;
  std::unique_lock held(mutex_);
  while (auto work = take(held)) {
    if (!*work) continue;
    held.unlock();
    (*work)();
    work.reset();
    ++count;
    held.lock();
  }
  return count;
}

bool EventLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (run_pending() > 0) continue;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // Short waits: `done` may turn true on another thread without queueing anything.
    std::unique_lock held(mutex_);
    wait_for_work(held, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
  }
  return true;
}

void EventLoop::end() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard held(mutex_);
    ended_ = true;
    dropped.swap(queue_);
    queued_.store(false, std::memory_order_relaxed);
  }
  // Dropped outside the lock: destroying a waiter's work wakes that waiter.
}

}  // namespace quorvel::framework
