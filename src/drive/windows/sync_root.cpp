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

bool in_sync_placeholder(WindowsDriveHost& host, const fs::path& path) {
  auto info = host.cloud_files().placeholder_info(path);
  return info && info->in_sync;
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

void drive_sync_root_close(platform::CloudFiles& cloud_files, SyncRootConnection& connection) {
  drive_engine_send_stop(connection.engine);
  if (connection.watcher_stop && connection.watcher_dir)
    drive_watcher_stop(*connection.watcher_stop, *connection.watcher_dir);
  connection.host->hydrator().stop();
  // Nothing may write in the folder from here on: the engine's step in progress and the watcher's last
  // batch end first.
  connection.engine_end->wait();
  if (connection.watcher_dir) connection.watcher_dir->wait_ended();
  drive_callback_context_empty();
  (void)cloud_files.disconnect(connection.connection_key);
}

void drive_sync_root_teardown(platform::Platform& system, SyncRootConnection connection) {
  drive_sync_root_close(system.cloud_files, connection);
  WindowsDriveHost& host = *connection.host;

  bool all_kept = false;
  if (auto unsynced = drive_unsynced_folder(system.known_folders)) {
    all_kept = drive_keep_unsynced_files(host, *unsynced);
  } else {
    log::warn(kWindowsLogTarget, "drive: the unsynced-files folder is unknown; files not in sync stay in {}",
              connection.folder.string());
  }

  if (connection.registered_by_shell) {
    if (auto done = system.cloud_files.shell_unregister(connection.id); !done)
      log::info(kWindowsLogTarget, "drive: unregistering the sync root: {}", done.error().message);
  } else if (auto done = system.cloud_files.unregister_sync_root(connection.folder); !done) {
    log::info(kWindowsLogTarget, "drive: unregistering the sync root: {}", done.error().message);
  }

  drive_remove_local_copies(host, all_kept);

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
      if (in_sync_placeholder(host, entry.path)) continue;
      if (auto kept = drive_keep_unsynced_file(entry.path, unsynced_folder, entry.rel)) {
        log::info(kWindowsLogTarget, "drive: kept an unsynced file in {}", kept->string());
      } else {
        all_kept = false;
        log::warn(kWindowsLogTarget, "drive: couldn't keep an unsynced file: {}", kept.error().message());
      }
    }
  }
  return all_kept;
}

namespace {

// Post-order: what may go goes, then the folder when it is empty. Answers whether the folder went.
bool remove_tree(WindowsDriveHost& host, const fs::path& folder, const std::string& rel, bool ignored_too) {
  for (const Entry& entry : entries_of(folder, rel)) {
    if (entry.is_dir) {
      (void)remove_tree(host, entry.path, entry.rel, ignored_too);
      continue;
    }
    const bool may_go = in_sync_placeholder(host, entry.path) ||
                        (ignored_too && drive_is_ignored_name(entry.path.filename().native()));
    std::error_code error;
    if (may_go && fs::remove(entry.path, error)) continue;
    log::info(kWindowsLogTarget, "drive: a local file stays in Quorvel Drive: {}{}", entry.rel,
              error ? " (" + error.message() + ")" : "");
  }
  std::error_code error;
  if (fs::remove(folder, error)) return true;
  if (error && error != std::errc::directory_not_empty)
    log::info(kWindowsLogTarget, "drive: couldn't remove every local copy: {}", error.message());
  return false;
}

}  // namespace

void drive_remove_local_copies(WindowsDriveHost& host, bool ignored_too) {
  std::error_code error;
  if (fs::exists(host.folder(), error)) (void)remove_tree(host, host.folder(), "", ignored_too);
}

void drive_store_close(DriveStore& store) {
  std::lock_guard lock(store.mutex);
  // An empty database in memory in its place: a task that still holds the shared state gets errors, never
  // a closed handle.
  if (auto blank = sql::Connection::open(":memory:")) store.db = std::move(*blank);
}

}  // namespace quorvel::drive
