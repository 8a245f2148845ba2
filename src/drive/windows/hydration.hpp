#pragma once

// Reading in the data of files kept on this device ("always keep on this device") whose data is not here.
// Each hydration blocks its thread until the fetch is served through the fetch-data callback, so each runs on
// a thread of its own: at most four at once, the rest queued, and never two for one file.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/cloud_files.hpp"

namespace quorvel::drive {

// Runs `body` on a new thread; the system's error text when no thread could be made.
using DriveThreadSpawn = std::function<std::expected<void, std::string>(std::function<void()> body)>;

// Detached std::threads.
std::expected<void, std::string> drive_spawn_detached_thread(std::function<void()> body);

// Reads the whole file in through the provider; a failure is logged and the file stays a placeholder.
void drive_hydrate_file(platform::CloudFiles& cloud_files, const std::filesystem::path& file);

class DriveHydrator : public std::enable_shared_from_this<DriveHydrator> {
 public:
  static constexpr std::size_t kMaxThreads = 4;

  // `spawn` unset: drive_spawn_detached_thread. The cloud files outlive every hydration thread.
  static std::shared_ptr<DriveHydrator> create(platform::CloudFiles& cloud_files,
                                               DriveThreadSpawn spawn = {});

  // Queues the file unless it is queued or being read in already; returns at once. Any thread.
  void start(const std::filesystem::path& file);
  // Forgets the queued files; the running hydrations end with their fetches. Later starts do nothing.
  void stop();
  // Waits until no hydration runs or waits. For tests and the teardown.
  void wait_idle();

 private:
  DriveHydrator(platform::CloudFiles& cloud_files, DriveThreadSpawn spawn);
  void run();

  platform::CloudFiles& cloud_files_;
  DriveThreadSpawn spawn_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::filesystem::path> queue_;
  // Queued or running.
  std::set<std::filesystem::path> busy_;
  std::size_t threads_ = 0;
  bool stopped_ = false;
};

}  // namespace quorvel::drive
