#include "src/drive/windows/sync_root.hpp"

#include <sys/stat.h>

#include <system_error>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/sqlite.hpp"
#include "src/drive/unsynced.hpp"
#include "src/drive/windows/callback_context.hpp"
#include "src/drive/windows/host.hpp"
#include "src/drive/windows/watcher.hpp"

namespace quorvel::drive {

namespace fs = std::filesystem;

namespace {

struct MarkEnd {
  std::shared_ptr<DriveEngineEnd> end;
  ~MarkEnd() { end->mark(); }
};

boost::asio::awaitable<void> run_engine(std::shared_ptr<DriveEngineShared> shared,
                                        runtime::Receiver<DriveEngineMsg> receiver,
                                        std::shared_ptr<DriveEngineEnd> end) {
  MarkEnd mark{std::move(end)};
  co_await drive_engine_run(std::move(shared), std::move(receiver));
}

// An item of the walk: its path and its place below the Drive folder ("/" separated).
struct Entry {
  fs::path path;
  std::string rel;
  bool is_dir = false;
};

std::vector<Entry> entries_of(const fs::path& folder, const std::string& rel) {
  std::vector<Entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().native();
    std::error_code kind_error;
    // A link is an item of its own, never followed.
    const bool is_dir = it->symlink_status(kind_error).type() == fs::file_type::directory;
    entries.push_back({it->path(), rel.empty() ? name : rel + "/" + name, is_dir});
  }
  if (error)
    log::info(kWindowsLogTarget, "drive: couldn't read a folder of Quorvel Drive: {}", error.message());
  return entries;
}

enum class LocalCopy {
  // Its data is on the service as it stands.
  in_sync,
  // A placeholder whose data is not all on this computer: nothing of it was edited here.
  not_here,
  // Data that may exist only here.
  local,
};

// Asked while the folder is still registered: afterwards the system answers for no placeholder.
LocalCopy local_copy_of(WindowsDriveHost& host, const fs::path& path) {
  auto info = host.cloud_files().placeholder_info(path);
  if (info && !info->hydrated) return LocalCopy::not_here;
  if (info && info->in_sync) return LocalCopy::in_sync;
  return LocalCopy::local;
}

// Moves the file to the unsynced-files folder and logs where it went, or why it stayed.
bool keep_unsynced(WindowsDriveHost& host, const Entry& entry, const fs::path& unsynced_folder) {
  auto kept = drive_keep_unsynced_file(entry.path, unsynced_folder, entry.rel,
                                       drive_move_no_replace(host.cloud_files()));
  if (!kept) {
    log::warn(kWindowsLogTarget, "drive: couldn't keep an unsynced file: {}", kept.error());
    return false;
  }
  log::info(kWindowsLogTarget, "drive: kept an unsynced file in {}", kept->string());
  return true;
}

std::optional<std::string> delete_item(WindowsDriveHost& host, const fs::path& path) {
  auto deleted = host.cloud_files().delete_item(path);
  if (deleted) return std::nullopt;
  return platform::describe(deleted.error());
}

}  // namespace

void DriveEngineEnd::mark() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  ended_.notify_all();
}

void DriveEngineEnd::wait() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return done_; });
}

DriveEngineHandle drive_spawn_engine(runtime::Runtime& runtime, std::shared_ptr<DriveEngineShared> shared,
                                     std::shared_ptr<DriveEngineEnd> end) {
  auto [sender, receiver] = runtime::channel<DriveEngineMsg>();
  runtime.spawn(run_engine(shared, std::move(receiver), std::move(end)));
  return {std::move(sender), std::move(shared)};
}

void drive_engine_send_stop(const DriveEngineHandle& engine) {
  engine.shared->stop_requested = true;
  (void)engine.sender.send(DriveEngineMsg{DriveEngineMsg::Stop{}});
}

namespace {

// Nothing may write in the folder from here on: the engine's step in progress and the watcher's last batch
// end first.
void quiet(SyncRootConnection& connection) {
  drive_engine_send_stop(connection.engine);
  if (connection.watcher_stop && connection.watcher_dir)
    drive_watcher_stop(*connection.watcher_stop, *connection.watcher_dir);
  connection.host->hydrator().stop();
  connection.engine_end->wait();
  if (connection.watcher_dir) connection.watcher_dir->wait_ended();
}

void disconnect(platform::CloudFiles& cloud_files, SyncRootConnection& connection) {
  drive_callback_context_empty();
  (void)cloud_files.disconnect(connection.connection_key);
}

}  // namespace

void drive_sync_root_close(platform::CloudFiles& cloud_files, SyncRootConnection& connection) {
  quiet(connection);
  disconnect(cloud_files, connection);
}

void drive_sync_root_teardown(platform::Platform& system, SyncRootConnection connection) {
  quiet(connection);
  WindowsDriveHost& host = *connection.host;

  // Walked while the folder is connected and registered, so that every placeholder still tells its state.
  bool all_kept = false;
  if (auto unsynced = drive_unsynced_folder(system.known_folders)) {
    all_kept = drive_keep_unsynced_files(host, *unsynced);
  } else {
    log::warn(kWindowsLogTarget, "drive: the unsynced-files folder is unknown; files not in sync stay in {}",
              connection.folder.string());
  }
  drive_remove_local_copies(host, all_kept);

  disconnect(system.cloud_files, connection);
  if (connection.registered_by_shell) {
    if (auto done = system.cloud_files.shell_unregister(connection.id); !done)
      log::info(kWindowsLogTarget, "drive: unregistering the sync root: {}", done.error().message);
  } else if (auto done = system.cloud_files.unregister_sync_root(connection.folder); !done) {
    log::info(kWindowsLogTarget, "drive: unregistering the sync root: {}", done.error().message);
  }
  // Only an emptied folder goes; what stayed in it was logged.
  std::error_code folder_error;
  fs::remove(connection.folder, folder_error);

  drive_store_close(*connection.engine.shared->store);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ignored;
    fs::remove(fs::path(connection.store_path.native() + suffix), ignored);
  }
  log::info(kWindowsLogTarget, "drive: Quorvel Drive is off");
}

bool drive_keep_unsynced_files(WindowsDriveHost& host, const fs::path& unsynced_folder) {
  bool all_kept = true;
  std::vector<std::pair<fs::path, std::string>> folders{{host.folder(), ""}};
  while (!folders.empty()) {
    auto [folder, rel] = std::move(folders.back());
    folders.pop_back();
    for (Entry& entry : entries_of(folder, rel)) {
      if (entry.is_dir) {
        folders.emplace_back(std::move(entry.path), std::move(entry.rel));
        continue;
      }
      if (drive_is_ignored_name(entry.path.filename().native())) continue;
      if (local_copy_of(host, entry.path) != LocalCopy::local) continue;
      if (!keep_unsynced(host, entry, unsynced_folder)) all_kept = false;
    }
  }
  return all_kept;
}

namespace {

// Post-order: what may go goes, then each folder below the Drive folder when it is empty.
void remove_tree(WindowsDriveHost& host, const fs::path& folder, const std::string& rel, bool ignored_too) {
  for (const Entry& entry : entries_of(folder, rel)) {
    if (entry.is_dir) {
      remove_tree(host, entry.path, entry.rel, ignored_too);
      continue;
    }
    const bool may_go = local_copy_of(host, entry.path) != LocalCopy::local ||
                        (ignored_too && drive_is_ignored_name(entry.path.filename().native()));
    std::optional<std::string> error;
    if (may_go && !(error = delete_item(host, entry.path))) continue;
    log::info(kWindowsLogTarget, "drive: a local file stays in Quorvel Drive: {}{}", entry.rel,
              error ? " (" + *error + ")" : "");
  }
  if (rel.empty()) return;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return;
  std::error_code error;
  if (fs::is_empty(folder, error) && !error)
    if (auto failed = delete_item(host, folder))
      log::info(kWindowsLogTarget, "drive: couldn't remove every local copy: {}", *failed);
}

}  // namespace

void drive_remove_local_copies(WindowsDriveHost& host, bool ignored_too) {
  std::error_code error;
  if (fs::exists(host.folder(), error)) remove_tree(host, host.folder(), "", ignored_too);
}

bool drive_clear_taken_over_folder(WindowsDriveHost& host, const fs::path& unsynced_folder) {
  bool cleared = true;
  // Post-order, so that each folder is looked at once its content is gone.
  auto clear = [&](auto& self, const fs::path& folder, const std::string& rel) -> void {
    for (const Entry& entry : entries_of(folder, rel)) {
      if (entry.is_dir) {
        self(self, entry.path, entry.rel);
        std::error_code error;
        if (!fs::is_empty(entry.path, error) || error) continue;
        if (auto failed = delete_item(host, entry.path)) {
          cleared = false;
          log::warn(kWindowsLogTarget, "drive: couldn't clear a folder left in Quorvel Drive: {}", *failed);
        }
        continue;
      }
      // The system's own files are no one's content.
      if (drive_is_ignored_name(entry.path.filename().native())) continue;
      if (local_copy_of(host, entry.path) == LocalCopy::not_here) {
        if (auto failed = delete_item(host, entry.path)) {
          cleared = false;
          log::warn(kWindowsLogTarget, "drive: couldn't clear a file left in Quorvel Drive: {}", *failed);
        }
        continue;
      }
      if (!keep_unsynced(host, entry, unsynced_folder)) cleared = false;
    }
  };
  clear(clear, host.folder(), "");
  return cleared;
}

void drive_store_close(DriveStore& store) {
  std::lock_guard lock(store.mutex);
  // An empty database in memory in its place: a task that still holds the shared state gets errors, never
  // a closed handle.
  if (auto blank = sql::Connection::open(":memory:")) store.db = std::move(*blank);
}

}  // namespace quorvel::drive
