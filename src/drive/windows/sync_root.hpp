#pragma once

// One running sync root, and its end. The teardown stops the engine and the watcher and waits for both to
// end, so that nothing writes in the Drive folder while it is walked; then it keeps every file that is not in
// sync in the unsynced-files folder and deletes the local copies, while the folder is still connected and
// registered; then it disconnects and unregisters the folder, and deletes it, once empty, and the state
// store. What cannot be kept safely is never deleted: when the unsynced-files folder is unknown
// or a file could not be moved, only in-sync placeholders and emptied folders go, and the rest is logged.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "src/drive/engine/engine.hpp"

namespace quorvel::drive {

class WindowsDriveHost;
class DriveWatcherDir;

// The profile folder joined with "Quorvel Drive - unsynced files"; none when the profile folder is unknown.
std::optional<std::filesystem::path> drive_unsynced_folder(platform::KnownFolders& folders);

// Marks the end of the engine task, whichever way it ends (also destroyed with its runtime).
class DriveEngineEnd {
 public:
  void mark();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
};

// Spawns drive_engine_run on `runtime` with a new channel; `end` is marked when the task ends.
DriveEngineHandle drive_spawn_engine(runtime::Runtime& runtime, std::shared_ptr<DriveEngineShared> shared,
                                     std::shared_ptr<DriveEngineEnd> end);
// Sets the engine's stop flag, then wakes it with Stop.
void drive_engine_send_stop(const DriveEngineHandle& engine);

struct SyncRootConnection {
  std::string id;
  std::filesystem::path folder;
  std::filesystem::path store_path;
  DriveEngineHandle engine;
  std::shared_ptr<DriveEngineEnd> engine_end;
  std::shared_ptr<WindowsDriveHost> host;
  std::shared_ptr<std::atomic<bool>> watcher_stop;
  std::shared_ptr<DriveWatcherDir> watcher_dir;
  platform::CfConnectionKey connection_key = 0;
  bool registered_by_shell = false;
};

// Stops the engine and the watcher and waits for both, empties the callback context and disconnects. The
// folder, its registration and the store stay. Used by the teardown and at exit.
void drive_sync_root_close(platform::CloudFiles& cloud_files, SyncRootConnection& connection);
// Ends the sync root for good (see above).
void drive_sync_root_teardown(platform::Platform& system, SyncRootConnection connection);

// The teardown's walk: moves every file of the Drive folder that holds data not on the service (neither an
// in-sync placeholder nor a placeholder whose data is not all here) to `unsynced_folder` at the same relative
// place. Files of an ignored name stay (they are the system's);
// folders of any name are walked into. Answers whether everything not in sync was kept.
bool drive_keep_unsynced_files(WindowsDriveHost& host, const std::filesystem::path& unsynced_folder);
// Deletes the Drive folder's in-sync placeholders and those whose data is not here, with `ignored_too` the
// files of an ignored name, and every folder below it left empty; logs each item that stays. Runs while the
// folder is registered: afterwards no placeholder is known for one.
void drive_remove_local_copies(WindowsDriveHost& host, bool ignored_too);
// For a start that takes over a folder whose records it does not have (another account's, or one whose
// teardown could not move everything out): every file with data here moves to `unsynced_folder`, placeholders
// whose data is not here go, and folders go once empty. Answers false when anything but the system's own
// files stays, so that nothing of another account reaches this account's drive.
bool drive_clear_taken_over_folder(WindowsDriveHost& host, const std::filesystem::path& unsynced_folder);
// Closes the store (later statements fail) so that its files can go.
void drive_store_close(DriveStore& store);

}  // namespace quorvel::drive
