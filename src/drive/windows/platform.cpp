/*
 * Runs Drive as a cloud-files sync root. start holds the platform lock throughout: it tears down
 * any old connection, then connect registers the folder, clears a taken-over folder, opens the
 * store, spawns the engine, connects the callbacks and starts the watcher. The result goes into
 * connection_, and a small copy into running_. stop takes the connection out under the lock and
 * tears it down afterwards; with nothing running, it still unregisters leftover sync roots. start,
 * stop and the destructor take connection_ before running_, and the other operations touch
 * running_ only for an instant.
 */
#include "src/drive/windows/platform.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "src/config/app_data.hpp"
#include "src/drive/drive_api.hpp"
#include "src/drive/drive_fetch.hpp"
#include "src/drive/drive_transfer.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/status_update.hpp"
#include "src/drive/windows/callback_context.hpp"
#include "src/drive/windows/callbacks.hpp"
#include "src/drive/windows/host.hpp"
#include "src/drive/windows/offline.hpp"
#include "src/drive/windows/watcher.hpp"

namespace quorvel::drive {

namespace fs = std::filesystem;

namespace {

// Both folders sit directly in the profile folder, side by side.
constexpr std::string_view kFolderName = "Quorvel Drive";
constexpr std::string_view kUnsyncedFolderName = "Quorvel Drive - unsynced files";

// The bytes of the text as they are, with no terminator; both registrations carry the id this way.
std::vector<uint8_t> utf8_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A link to "/opt/app/bin" gives "/opt/app/bin,0"; when the link can't be read the result is ",0".
std::string executable_icon() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return fmt::format("{},0", error ? std::string() : self.string());
}

// The shell registration allows pinning and puts the id bytes in its context, matching the filter
// registration's identity.
platform::ShellSyncRootInfo shell_registration(const std::string& id, const fs::path& folder) {
  platform::ShellSyncRootInfo info;
  info.id = id;
  info.path = folder;
  info.display_name = kDriveDisplayName;
  info.icon = executable_icon();
  info.hydration = platform::CfHydrationPolicy::progressive;
  info.hydration_modifier = platform::CfHydrationModifier::auto_dehydration_allowed;
  info.population = platform::CfPopulationPolicy::always_full;
  info.in_sync = platform::CfInSyncPolicy::shell_default;
  info.hardlinks = platform::CfHardlinkPolicy::none;
  info.version = kDriveProviderVersion;
  info.show_siblings_as_group = false;
  info.allow_pinning = true;
  info.provider_id = kDriveProviderId;
  info.context = utf8_bytes(id);
  return info;
}

platform::CfSyncRootRegistration filter_registration(const std::string& id) {
  platform::CfSyncRootRegistration registration;
  registration.provider_name = kDriveDisplayName;
  registration.provider_version = kDriveProviderVersion;
  registration.sync_root_identity = utf8_bytes(id);
  registration.provider_id = kDriveProviderId;
  registration.in_sync = platform::CfInSyncPolicy::none;
  registration.update = true;
  return registration;
}

// Covers the store and its side files: "acme.sqlite" and "acme.sqlite-wal" both match.
bool is_store_file(const fs::path& path) {
  const std::string name = path.filename().string();
  for (std::string_view suffix : {".sqlite", ".sqlite-wal", ".sqlite-shm", ".sqlite-journal"})
    if (name.ends_with(suffix)) return true;
  return false;
}

// This account's records are missing, or another account's are there: the Drive folder is not the one
// this account's records describe.
bool taken_over(const fs::path& store_path) {
  std::error_code error;
  // A missing store, including on a first start, counts as taken over, so whatever sits in the
  // folder is moved out before any scan.
  if (!fs::exists(store_path, error)) return true;
  for (fs::directory_iterator it(store_path.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& path = it->path();
    // With the store "acme.sqlite", "acme.sqlite-wal" passes, but "beta.sqlite" does not start
    // with that name and marks the folder taken over.
    if (is_store_file(path) && !path.filename().string().starts_with(store_path.filename().string()))
      return true;
  }
  return false;
}

// Every store describes a folder that is now emptied; the next start of any account begins afresh.
void forget_stores(const fs::path& stores) {
  std::error_code error;
  std::vector<fs::path> found;
  // Paths are collected first and removed afterwards, so nothing is deleted while the directory is
  // iterated; failed removals are ignored.
  for (fs::directory_iterator it(stores, error), end; !error && it != end; it.increment(error))
    if (is_store_file(it->path())) found.push_back(it->path());
  for (const fs::path& path : found) fs::remove(path, error);
}

std::optional<std::string> computer_name(platform::SystemInfo& system_info) {
  auto name = system_info.computer_name();
  // An empty name counts as none.
  if (!name || name->empty()) return std::nullopt;
  return base::utf16_to_utf8_lossy(*name);
}

}  // namespace

// drive_sync_root_id("S-1", "acme") gives "QuorvelDrive!S-1!acme"; remove_old_sync_roots matches
// on the prefix and the "!".
std::string drive_sync_root_id(std::string_view sid, std::string_view company_id) {
  return fmt::format("{}!{}!{}", kSyncRootIdPrefix, sid, company_id);
}

// Other characters are dropped: "ac/me.1" gives drive/acme1.sqlite.
fs::path drive_store_path(const fs::path& app_data, std::string_view company_id) {
  std::string name;
  for (char c : company_id) {
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (kept) name.push_back(c);
  }
  return app_data / "drive" / fmt::format("{}.sqlite", name);
}

std::optional<fs::path> drive_unsynced_folder(platform::KnownFolders& folders) {
  auto profile = folders.path(platform::KnownFolder::profile);
  if (!profile) return std::nullopt;
  return *profile / kUnsyncedFolderName;
}

CommandError drive_start_error(std::string_view failure) {
  log::warn(kWindowsLogTarget, "drive: couldn't turn on Quorvel Drive: {}", failure);
  return command_error_new(
      error_code::kDriveStart,
      "Quorvel Drive couldn't be set up on this computer. Try again, or restart the app.");
}

WindowsDrivePlatform::WindowsDrivePlatform(platform::Platform& system, WindowsDrivePlatformOptions options)
    : system_(system), options_(std::move(options)) {
  // Filled at construction, so every start uses the same store directory.
  if (options_.app_data.empty()) options_.app_data = config::app_data_dir();
}

// A close, not a teardown: the folder, its files and its registration stay, for the next start to
// find.
WindowsDrivePlatform::~WindowsDrivePlatform() {
  auto connection = connection_.lock_even_if_poisoned();
  running_.lock_even_if_poisoned()->reset();
  if (*connection) drive_sync_root_close(system_.cloud_files, **connection);
}

bool WindowsDrivePlatform::is_supported() const {
  return system_.cloud_files.is_supported();
}

void WindowsDrivePlatform::remove_old_sync_roots(std::optional<std::string_view> keep) {
  auto roots = system_.cloud_files.shell_sync_roots();
  if (!roots) return;
  const std::string prefix = fmt::format("{}!", kSyncRootIdPrefix);
  for (const std::string& id : *roots) {
    // Only ids with this program's prefix are touched, and `keep` survives; a failure is only
    // logged.
    if (!id.starts_with(prefix) || (keep && id == *keep)) continue;
    if (auto done = system_.cloud_files.shell_unregister(id); !done)
      log::info(kWindowsLogTarget, "drive: couldn't remove an old sync root: {}", done.error().message);
  }
}

DriveResultVoid WindowsDrivePlatform::start(DriveStartConfig config) {
  auto connection = connection_.lock_even_if_poisoned();
  // Both slots are emptied before the teardown, so send, root_path and set_offline no longer reach
  // the old engine or host while it ends.
  if (*connection) {
    SyncRootConnection old = std::move(**connection);
    connection->reset();
    running_.lock_even_if_poisoned()->reset();
    drive_sync_root_teardown(system_, std::move(old));
  }
  auto started = connect(config);
  // On failure both slots stay empty and Drive is off.
  if (!started) return std::unexpected(std::move(started.error()));
  log::info(kWindowsLogTarget, "drive: Quorvel Drive is on at {}", started->folder.string());
  *running_.lock_even_if_poisoned() =
      Running{started->folder, started->engine.sender, started->host, started->engine.shared};
  *connection = std::move(*started);
  return {};
}

std::expected<SyncRootConnection, CommandError> WindowsDrivePlatform::connect(DriveStartConfig& config) {
  // Every failure is logged through drive_start_error and answers the start error.
  auto failed = [](std::string_view why) { return std::unexpected(drive_start_error(why)); };
  platform::CloudFiles& cloud_files = system_.cloud_files;
  auto profile = system_.known_folders.path(platform::KnownFolder::profile);
  if (!profile) return failed("no home folder");
  const fs::path folder = *profile / kFolderName;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return failed(fmt::format("creating {}: {}", folder.string(), error.message()));

  // Without a user sid the id uses "user".
  const std::string id =
      drive_sync_root_id(cloud_files.user_sid().value_or("user"), config.account.company_id);
  // Runs before registering, so any older ids of this program go and the one about to be
  // registered stays.
  remove_old_sync_roots(id);
  bool registered_by_shell = false;
  // The shell registration is tried first and the filter registration only when it fails;
  // registered_by_shell tells the teardown which of the two to undo.
  if (auto shell = cloud_files.shell_register(shell_registration(id, folder))) {
    registered_by_shell = true;
  } else {
    log::warn(kWindowsLogTarget,
              "drive: the shell didn't take the sync root ({}); using Files On-Demand only",
              shell.error().message);
    if (auto filter = cloud_files.register_sync_root(folder, filter_registration(id)); !filter)
      return failed(fmt::format("registering the sync root: {}", filter.error().message));
  }

  const std::optional<fs::path> unsynced = drive_unsynced_folder(system_.known_folders);
  auto host = std::make_shared<WindowsDriveHost>(cloud_files, folder, unsynced, options_.spawn);
  EngineStatusSink sink = drive_status_sink(config.status_app, config.generation);

  const fs::path store_path = drive_store_path(options_.app_data, config.account.company_id);
  // Records of this account describe the folder only when no other Drive used it since; otherwise whatever
  // is there was another account's (or stayed from a turn-off), and the engine's first scan would send it
  // into this account's drive.
  if (taken_over(store_path)) {
    // Without the unsynced-files folder, local files have nowhere to go, so the start fails.
    if (!unsynced) return failed("no home folder");
    // Placeholders without data are deleted and other files moved out; if any step fails, the
    // start is refused and the stores are kept, so the next start checks again.
    if (!drive_clear_taken_over_folder(*host, *unsynced)) {
      log::warn(kWindowsLogTarget,
                "drive: files left in Quorvel Drive couldn't be moved out; trying again later");
      return std::unexpected(drive_folder_busy_error());
    }
    // Every store goes, not only this account's, since each described the folder just emptied.
    forget_stores(store_path.parent_path());
  }
  // This error is not checked; drive_store_open reports a directory it can't use.
  fs::create_directories(store_path.parent_path(), error);
  auto opened = drive_store_open(store_path);
  if (!opened) return failed(opened.error());

  platform::SystemInfo& system_info = system_.system_info;
  // The lambda holds a reference to system_.system_info, which the constructor requires to outlive
  // the platform.
  DriveEngineApp engine_app{drive_request_fn(config.app),
                            [&system_info] { return computer_name(system_info); },
                            {},
                            drive_transfer_fn(config.app),
                            drive_fetch_fn(config.app)};
  auto shared = std::make_shared<DriveEngineShared>(std::move(engine_app), std::move(opened->store),
                                                    opened->records_reset, host, std::move(sink),
                                                    DriveRoots{std::move(config.roots), {}, {}});
  runtime::Runtime& runtime = config.app.runtime();
  // run_engine marks this when the engine's coroutine ends; quiet waits on it before the folder is
  // touched.
  auto engine_end = std::make_shared<DriveEngineEnd>();
  // The engine starts before the callbacks are connected, so that a fetch always finds it.
  DriveEngineHandle engine = drive_spawn_engine(runtime, std::move(shared), engine_end);

  auto key = cloud_files.connect(
      folder, drive_cf_callbacks(cloud_files, drive_download_starter(runtime, cloud_files)));
  if (!key) {
    // The engine is told to stop but not waited for; the error is returned at once.
    drive_engine_send_stop(engine);
    return failed(fmt::format("connecting the sync root: {}", key.error().message));
  }
  // The callbacks reach the engine's sender, its shared state and the host through this context;
  // disconnect empties it.
  drive_callback_context_fill({engine.sender, engine.shared, host});

  // Shared with the watcher thread; quiet sets the flag and waits until the directory reports the
  // watcher ended.
  auto watcher_stop = std::make_shared<std::atomic<bool>>(false);
  auto watcher_dir = std::make_shared<DriveWatcherDir>();
  // Without a thread Drive runs on, missing only the folder's changes; nothing to report.
  (void)drive_watcher_thread(system_.fs_watcher,
                             {host, engine.sender, engine.shared, watcher_stop, watcher_dir}, options_.spawn);
  return SyncRootConnection{
      id,           folder,      store_path, std::move(engine),  std::move(engine_end), std::move(host),
      watcher_stop, watcher_dir, *key,       registered_by_shell};
}

DriveResultVoid WindowsDrivePlatform::stop() {
  std::optional<SyncRootConnection> taken;
  {
    auto connection = connection_.lock_even_if_poisoned();
    // The swap takes the connection out, and the lock is released before the teardown, which moves
    // and deletes files.
    taken.swap(*connection);
    running_.lock_even_if_poisoned()->reset();
  }
  if (taken) {
    drive_sync_root_teardown(system_, std::move(*taken));
  } else {
    // With nothing running, sync roots left by an earlier run, such as one closed by the
    // destructor, are still removed.
    remove_old_sync_roots(std::nullopt);
  }
  return {};
}

// The send happens under the running lock, so it can't race with a start or stop clearing the
// slot.
void WindowsDrivePlatform::send(DriveEngineMsg msg) const {
  auto running = running_.lock_even_if_poisoned();
  // A closed channel: the engine has ended, and nothing is left to tell it.
  if (*running) (void)(*running)->sender.send(std::move(msg));
}

DriveResultVoid WindowsDrivePlatform::set_paused(bool paused) {
  // If a stop lands between this check and the send, the message is dropped and the call still
  // succeeds.
  if (!running_.lock_even_if_poisoned()->has_value()) return std::unexpected(drive_not_running_error());
  send(DriveEngineMsg{DriveEngineMsg::SetPaused{paused}});
  return {};
}

std::optional<std::string> WindowsDrivePlatform::root_path() const {
  auto running = running_.lock_even_if_poisoned();
  if (!*running) return std::nullopt;
  // The folder's native path is converted lossily to UTF-8.
  return base::utf8_lossy((*running)->folder.native());
}

DriveResultVoid WindowsDrivePlatform::set_offline(std::string_view path, bool keep) {
  std::shared_ptr<WindowsDriveHost> host;
  // The host is copied out and the lock released before the call, which can block on dehydrations.
  if (auto running = running_.lock_even_if_poisoned(); *running) host = (*running)->host;
  return drive_platform_set_offline(host, path, keep);
}

void WindowsDrivePlatform::refresh() {
  // With nothing running the message is dropped.
  send(DriveEngineMsg{DriveEngineMsg::Refresh{}});
}

std::optional<DriveItemIds> WindowsDrivePlatform::item_for_path(std::string_view path) const {
  // Under the platform lock: a start in progress is waited for, so the store asked is the running one.
  auto connection = connection_.lock_even_if_poisoned();
  if (!*connection) return std::nullopt;
  // A path outside the Drive folder has no relative path and gives no ids.
  auto rel = drive_relative_path((*connection)->folder, fs::path(std::string(path)));
  if (!rel) return std::nullopt;
  auto node = drive_store_node_by_rel(*(*connection)->engine.shared->store, *rel);
  // A store error and a missing node both give nullopt.
  if (!node || !*node) return std::nullopt;
  return DriveItemIds{(*node)->table_id, (*node)->node_id};
}

}  // namespace quorvel::drive
