/*
 * Runs blocking jobs on threads started on demand. submit() queues a job and starts a thread when
 * queued jobs outnumber idle threads and the limit allows. Each thread's run() loop takes jobs
 * under the shared mutex until shutdown() sets stopping_, takes the queue and the threads, and
 * joins them.
 */
#include "runtime/detail/blocking_pool.hpp"

#include <system_error>
#include <utility>

namespace quorvel::runtime::detail {

BlockingPool::BlockingPool(std::size_t max_threads, std::function<void()> on_start)
    : max_threads_(max_threads == 0 ? 1 : max_threads), on_start_(std::move(on_start)) {}

BlockingPool::~BlockingPool() {
  shutdown();
}

void BlockingPool::submit(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return;  // `job` is destroyed here, unrun
  }
  jobs_.push_back(std::move(job));
  // With 2 jobs queued, 1 thread waiting and 3 of 4 threads started, a fourth thread starts.
  if (jobs_.size() > waiting_ && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // With no thread at all the job would never run, so it is taken back before rethrowing.
      if (threads_.empty()) {
        jobs_.pop_back();
        throw;
      }
      // The threads there are will take it.
    }
  }
  wake_.notify_one();
}

void BlockingPool::shutdown() {
  // Jobs and threads are swapped out under the lock, so queued jobs are destroyed and threads
  // joined with the lock released.
  std::deque<std::move_only_function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads) thread.join();
}

void BlockingPool::run() {
  if (on_start_) on_start_();
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --waiting_;
    if (stopping_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    // The job is destroyed before the lock is retaken, so its destructor runs unlocked.
    job = nullptr;
    lock.lock();
  }
}

}  // namespace quorvel::runtime::detail
