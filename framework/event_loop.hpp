#pragma once

// The main-thread event loop. The thread that creates the loop is the main thread: windows, menus, the tray,
// the command dispatcher and every synchronous command run there. Other threads hand it work with post();
// call() runs work on the main thread and waits for it, except on the main thread itself, where it runs the
// work inline (waiting there would never end).
//
// After quit() the loop runs what it already holds, then stops; from then on post() refuses work and call()
// answers false, so no thread waits forever on a loop that is gone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel::framework {

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Any thread.
  bool is_main_thread() const { return std::this_thread::get_id() == main_; }
  // Queues `work` for the main thread; false (and `work` dropped) once the loop has ended.
  bool post(std::function<void()> work);
  // Runs `work` on the main thread and returns when it ran: inline on the main thread, else posted and waited
  // for. False when the loop ended before the work could run.
  bool call(const std::function<void()>& work);
  // Makes run() return `code` once the work queued before this call has run. Later calls keep the first code.
  void quit(int code);
  bool ended() const;

  // Main thread: runs work until quit(); returns its code. The loop has ended when it returns.
  int run();
  // Main thread, while run() is not running: runs queued work, including what that work queues, until none is
  // left. Returns how many pieces ran. For tests and for start-up.
  std::size_t run_pending();
  // Main thread, while run() is not running: runs work as it comes until `done()` holds or `timeout` (real
  // time) passed. Returns done().
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Ends the loop without running what is queued (the queued work is dropped).
  void end();

 private:
  std::optional<std::function<void()>> take(std::unique_lock<std::mutex>& held);
  // Holding the lock: returns once work is queued, or at `until` when given. Before it sleeps the thread
  // watches the queue for a short while: work that follows other work closely (a burst of messages from
  // a connection) is then taken without the wake-up of a sleeping thread, which costs tens of
  // microseconds.
  void wait_for_work(std::unique_lock<std::mutex>& held,
                     std::optional<std::chrono::steady_clock::time_point> until);

  const std::thread::id main_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  // Whether the queue holds work; written under the mutex, read without it while the main thread watches.
  std::atomic<bool> queued_{false};
  std::optional<int> quit_code_;
  bool ended_ = false;
};

}  // namespace quorvel::framework
