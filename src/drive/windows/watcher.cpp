/*
 * Runs the thread that watches the Drive folder's subtree and turns each change record into a
 * local event for the engine, along with the shared object the teardown uses to stop it.
 * drive_watcher_thread starts drive_watch_sync_root, which opens the watch, hands it to the
 * DriveWatcherDir and reads batches until the stop flag is set. The teardown calls
 * drive_watcher_stop, which sets the flag and then cancels the watch so that the failed read ends
 * the loop. It then blocks in wait_ended until mark_ended, which every exit path of the thread
 * calls.
 */
#include "src/drive/windows/watcher.hpp"

#include <pthread.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/windows/callback_context.hpp"
#include "src/drive/windows/host.hpp"
#include "src/drive/windows/offline.hpp"

namespace quorvel::drive {

namespace {

constexpr std::size_t kBufferBytes = 65536;
// How long the loop waits after a failed read before it reads again, unless cancel() ends the wait
// early.
constexpr auto kRetryAfter = std::chrono::seconds(1);

// Sends the event unless one of its paths is the program's own recent change.
void send_unless_own(DriveWatcherParts& parts, LocalEvent event) {
  if (drive_is_own_echo(*parts.host, event)) return;
  drive_queue_local_change(parts.sender, std::move(event));
}

// `old_name` carries a rename's old name forward to the record of its new name, across calls and
// across reads.
void handle(DriveWatcherParts& parts, const platform::FsChange& change,
            std::optional<std::string>& old_name) {
  std::string path = base::utf8_lossy(change.path);
  switch (change.action) {
    case platform::FsChangeAction::added:
      return send_unless_own(parts, LocalChanged{std::move(path)});
    case platform::FsChangeAction::removed:
      return send_unless_own(parts, LocalRemoved{std::move(path)});
    case platform::FsChangeAction::modified:
      // A pin state set in the file explorer shows as a change of attributes.
      if (!drive_is_ignored_name(drive_path_file_name(change.path)))
        if (auto item = drive_local_path(parts.host->folder(), change.path))
          drive_apply_pin_state(*parts.host, *item);
      return send_unless_own(parts, LocalChanged{std::move(path)});
    // Only kept here; the rename event is sent once the new name's record arrives.
    case platform::FsChangeAction::renamed_old_name:
      old_name = std::move(path);
      return;
    case platform::FsChangeAction::renamed_new_name:
      // A new name with no old name before it is sent as a plain change of that path.
      if (!old_name) return send_unless_own(parts, LocalChanged{std::move(path)});
      send_unless_own(parts, LocalRenamed{std::move(*old_name), std::move(path)});
      old_name.reset();
      return;
  }
}

}  // namespace

void DriveWatcherDir::set(std::shared_ptr<platform::DirectoryWatch> watch) {
  std::lock_guard lock(mutex_);
  watch_ = std::move(watch);
  // Covers a cancel() that came before the watch was set: the read that follows fails at once
  // instead of blocking.
  if (canceled_ && watch_) watch_->cancel();
}

void DriveWatcherDir::clear() {
  std::lock_guard lock(mutex_);
  watch_.reset();
}

void DriveWatcherDir::cancel() {
  std::lock_guard lock(mutex_);
  canceled_ = true;
  if (watch_) watch_->cancel();
  changed_.notify_all();
}

void DriveWatcherDir::pause(std::chrono::nanoseconds span) {
  // Shared with the timer's callback, so the flag stays valid even if the callback runs after this
  // call returns.
  auto elapsed = std::make_shared<bool>(false);
  std::unique_lock lock(mutex_);
  if (canceled_) return;
  // Under a manual clock the wait ends when that clock's armed timer fires, not on real time.
  if (base::ManualClock* manual = base::clock().manual()) {
    auto timer = manual->arm(base::mono_now() + span, [this, elapsed] {
      std::lock_guard held(mutex_);
      *elapsed = true;
      changed_.notify_all();
    });
    changed_.wait(lock, [&] { return canceled_ || *elapsed; });
    // The callback takes mutex_, so the mutex is released before the timer is disarmed.
    lock.unlock();
    manual->disarm(timer);
    return;
  }
  changed_.wait_for(lock, span, [&] { return canceled_; });
}

void DriveWatcherDir::mark_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void DriveWatcherDir::wait_ended() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ended_; });
}

void drive_watch_sync_root(platform::FsWatcher& fs_watcher, DriveWatcherParts parts) {
  auto opened = fs_watcher.watch_subtree(parts.host->folder());
  if (!opened) {
    log::warn(kWindowsLogTarget, "drive: can't watch Quorvel Drive for changes: {}",
              platform::describe(opened.error()));
    parts.dir->mark_ended();
    return;
  }
  std::shared_ptr<platform::DirectoryWatch> watch = std::move(*opened);
  parts.dir->set(watch);
  // A rename's old name may end one read and its new name start the next.
  std::optional<std::string> old_name;
  while (!parts.stop->load()) {
    auto read = watch->read(kBufferBytes);
    if (!read) {
      // A read failed by cancel() ends the loop here; any other failure waits kRetryAfter and then
      // reads again.
      if (parts.stop->load()) break;
      parts.dir->pause(kRetryAfter);
      continue;
    }
    // The batch's changes are not sent; only this log line records them.
    if (read->overflow) {
      log::info(kWindowsLogTarget, "drive: too many changes at once; they'll be picked up on the next start");
      continue;
    }
    for (const platform::FsChange& change : read->changes) handle(parts, change, old_name);
  }
  // The watch is released before the end is marked, so wait_ended() returns only after the
  // release.
  parts.dir->clear();
  parts.dir->mark_ended();
}

bool drive_watcher_thread(platform::FsWatcher& fs_watcher, DriveWatcherParts parts, DriveThreadSpawn spawn) {
  // Taken before `parts` moves into the thread's body, so it is still held when no thread is made.
  std::shared_ptr<DriveWatcherDir> dir = parts.dir;
  auto body = [&fs_watcher, parts = std::move(parts)]() mutable {
    ::pthread_setname_np(::pthread_self(), "drive-watcher");
    drive_watch_sync_root(fs_watcher, std::move(parts));
  };
  auto made = spawn ? spawn(std::move(body)) : drive_spawn_detached_thread(std::move(body));
  // Without a thread nothing else marks the end, and wait_ended() would block.
  if (!made) dir->mark_ended();
  return made.has_value();
}

void drive_watcher_stop(std::atomic<bool>& stop, DriveWatcherDir& dir) {
  // Set before the cancel, so the read that the cancel fails sees the flag and ends the loop
  // instead of pausing to retry.
  stop.store(true);
  dir.cancel();
}

}  // namespace quorvel::drive
