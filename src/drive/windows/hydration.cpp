/*
 * Downloads the data of placeholder files in the background. start queues each file once and
 * spawns workers up to kMaxThreads; each worker drains the shared queue with run. stop clears the
 * queue and refuses later starts, and wait_idle blocks until no worker runs and nothing is queued.
 * All of this state is guarded by one mutex.
 */
#include "src/drive/windows/hydration.hpp"

#include <system_error>
#include <thread>

#include "base/log.hpp"

namespace quorvel::drive {

namespace {

constexpr std::string_view kLogTarget = "quorvel_desktop_lib::drive::windows";

void log_failed(std::string_view reason) {
  log::info(kLogTarget, "drive: couldn't download a file kept on this device: {}", reason);
}

}  // namespace

// A thread that cannot be made comes back as an error instead of an exception.
std::expected<void, std::string> drive_spawn_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

void drive_hydrate_file(platform::CloudFiles& cloud_files, const std::filesystem::path& file) {
  auto handle = cloud_files.open(file, platform::CfOpenFlags{});
  if (!handle) return log_failed(platform::describe(handle.error()));
  if (auto done = (*handle)->hydrate(); !done) log_failed(platform::describe(done.error()));
}

std::shared_ptr<DriveHydrator> DriveHydrator::create(platform::CloudFiles& cloud_files,
                                                     DriveThreadSpawn spawn) {
  // Built only inside a shared_ptr, because start hands each worker shared_from_this, which keeps
  // the hydrator alive while the worker runs.
  return std::shared_ptr<DriveHydrator>(new DriveHydrator(cloud_files, std::move(spawn)));
}

DriveHydrator::DriveHydrator(platform::CloudFiles& cloud_files, DriveThreadSpawn spawn)
    : cloud_files_(cloud_files), spawn_(spawn ? std::move(spawn) : drive_spawn_detached_thread) {}

void DriveHydrator::start(const std::filesystem::path& file) {
  {
    std::lock_guard lock(mutex_);
    // busy_ holds every file queued or being hydrated, so a second start for one of them is
    // dropped.
    if (stopped_ || !busy_.insert(file).second) return;
    queue_.push_back(file);
    // At the limit the file just waits in the queue for a running worker.
    if (threads_ >= kMaxThreads) return;
    ++threads_;
  }
  auto made = spawn_([self = shared_from_this()] { self->run(); });
  if (made) return;
  // Without a thread of its own the file stays a placeholder; its data comes when it is opened.
  log_failed(made.error());
  std::lock_guard lock(mutex_);
  --threads_;
  // The file is erased only if still queued; one a worker already took stays busy until that
  // worker finishes.
  if (std::erase(queue_, file) > 0) busy_.erase(file);
  idle_.notify_all();
}

void DriveHydrator::run() {
  std::unique_lock lock(mutex_);
  while (!queue_.empty()) {
    std::filesystem::path file = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked during the download so start and stop never wait on it.
    lock.unlock();
    drive_hydrate_file(cloud_files_, file);
    lock.lock();
    busy_.erase(file);
  }
  --threads_;
  idle_.notify_all();
}

void DriveHydrator::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Files already being hydrated keep their busy_ entry until their worker ends.
  for (const auto& file : queue_) busy_.erase(file);
  queue_.clear();
  idle_.notify_all();
}

void DriveHydrator::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return threads_ == 0 && queue_.empty(); });
}

}  // namespace quorvel::drive
