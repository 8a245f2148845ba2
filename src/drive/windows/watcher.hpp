#pragma once

// The "drive-watcher" thread: reads the Drive folder's change records and sends each change to the engine
// as a local event, dropping the echoes of the program's own work. It lives from the platform start until
// the teardown sets its stop flag and cancels its pending read.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/fs_watch.hpp"
#include "runtime/channel.hpp"
#include "src/drive/engine/engine.hpp"
#include "src/drive/windows/hydration.hpp"

namespace quorvel::drive {

class WindowsDriveHost;

// The watcher's open watch, shared with the teardown so that it can cancel a pending read, and the mark of
// the thread's end, which the teardown waits for.
class DriveWatcherDir {
 public:
  // A watch set after cancel() is cancelled at once.
  void set(std::shared_ptr<platform::DirectoryWatch> watch);
  void clear();
  // Fails the pending read and every later one, and ends a pause.
  void cancel();
  // Waits `span` on the process clock, or less when cancel() comes.
  void pause(std::chrono::nanoseconds span);
  void mark_ended();
  void wait_ended();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<platform::DirectoryWatch> watch_;
  bool canceled_ = false;
  bool ended_ = false;
};

// Everything the thread holds.
struct DriveWatcherParts {
  std::shared_ptr<WindowsDriveHost> host;
  runtime::Sender<DriveEngineMsg> sender;
  std::shared_ptr<DriveEngineShared> shared;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<DriveWatcherDir> dir;
};

// The thread's body; returns when stopped, or at once when the folder cannot be watched.
void drive_watch_sync_root(platform::FsWatcher& fs_watcher, DriveWatcherParts parts);
// Starts the thread; false when it cannot be made (Drive then runs without one, and the dir is marked
// ended). `fs_watcher` outlives the thread.
bool drive_watcher_thread(platform::FsWatcher& fs_watcher, DriveWatcherParts parts,
                          DriveThreadSpawn spawn = {});
// The teardown's part: sets the flag and cancels the pending read. wait_ended() then returns soon.
void drive_watcher_stop(std::atomic<bool>& stop, DriveWatcherDir& dir);

}  // namespace quorvel::drive
