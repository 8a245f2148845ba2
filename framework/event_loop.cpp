#include "framework/event_loop.hpp"

#include <future>
#include <utility>

#include "base/fatal.hpp"

namespace quorvel::framework {

EventLoop::EventLoop() : main_(std::this_thread::get_id()) {}

EventLoop::~EventLoop() {
  end();
}

bool EventLoop::post(std::function<void()> work) {
  {
    std::lock_guard held(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(work));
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
  return work;
}

int EventLoop::run() {
  if (!is_main_thread()) base::fatal("the event loop runs on the main thread only");
  std::unique_lock held(mutex_);
  while (true) {
    wake_.wait(held, [&] { return !queue_.empty(); });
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
    wake_.wait_for(held, std::chrono::milliseconds(2), [&] { return !queue_.empty(); });
  }
  return true;
}

void EventLoop::end() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard held(mutex_);
    ended_ = true;
    dropped.swap(queue_);
  }
  // Dropped outside the lock: destroying a waiter's work wakes that waiter.
}

}  // namespace quorvel::framework
