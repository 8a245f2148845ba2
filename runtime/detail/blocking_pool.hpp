#pragma once

// Internal to the runtime. Threads for blocking jobs, started on demand up to a limit and kept until
// shutdown. A job never waits behind another while a thread can still be started, since a blocking job may
// take minutes (a dialog, a long transfer).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::runtime::detail {

class BlockingPool {
 public:
  // `on_start` runs first on every pool thread.
  BlockingPool(std::size_t max_threads, std::function<void()> on_start);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `job`. Any thread. After shutdown() the job is destroyed unrun. Throws std::system_error when no
  // thread exists and none can be started.
  void submit(std::move_only_function<void()> job);
  // Lets running jobs finish, destroys queued ones unrun, and joins every thread. Idempotent.
  void shutdown();

 private:
  void run();

  const std::size_t max_threads_;
  const std::function<void()> on_start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t waiting_ = 0;
  bool stopping_ = false;
};

}  // namespace quorvel::runtime::detail
