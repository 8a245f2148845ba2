#pragma once

// Drive's platform over the cloud-files folders: the start that registers the Drive folder as a sync root,
// opens the state store, starts the engine, connects the callbacks and starts the watcher; the stop that
// undoes all of it, keeping every file that is not in sync; and the small operations the commands use.
//
// Locks: the platform lock is held for a whole start, and by stop only to take the connection out. The
// running slot (folder, engine sender, host) has a lock of its own, held for an instant: root_path and
// refresh read only that slot, so a status update or the event stream never waits for a start.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/locked.hpp"
#include "platform/platform.hpp"
#include "runtime/channel.hpp"
#include "src/drive/drive_state.hpp"
#include "src/drive/engine/engine.hpp"
#include "src/drive/windows/hydration.hpp"
#include "src/drive/windows/sync_root.hpp"

namespace quorvel::drive {

class WindowsDriveHost;

inline constexpr std::string_view kSyncRootIdPrefix = "QuorvelDrive";
inline constexpr std::string_view kDriveDisplayName = "Quorvel Drive";
inline constexpr std::string_view kDriveProviderVersion = "1.0.1";
// The product's provider id, the same in both registrations.
inline constexpr std::string_view kDriveProviderId = "{6f0c2a51-93d4-4e87-b1a6-2c5e8d7f4a10}";

// "QuorvelDrive!{sid}!{companyId}".
std::string drive_sync_root_id(std::string_view sid, std::string_view company_id);
// `app_data`/drive/{companyId}.sqlite, the id kept to ASCII letters, digits, "_" and "-".
std::filesystem::path drive_store_path(const std::filesystem::path& app_data, std::string_view company_id);
// Logs warn "drive: couldn't turn on Quorvel Drive: {}" and answers the "drive_start" error.
CommandError drive_start_error(std::string_view failure);

struct WindowsDrivePlatformOptions {
  // Where the state store lives; empty: app_data_dir().
  std::filesystem::path app_data;
  // Makes the watcher's and the hydrations' threads; unset: detached std::threads.
  DriveThreadSpawn spawn;
};

class WindowsDrivePlatform final : public DrivePlatform {
 public:
  // `system` outlives the platform.
  explicit WindowsDrivePlatform(platform::Platform& system, WindowsDrivePlatformOptions options = {});
  // A sync root still running at exit is closed (engine, watcher, callbacks) but kept: the next start
  // finds it.
  ~WindowsDrivePlatform() override;

  bool is_supported() const override;
  DriveResultVoid start(DriveStartConfig config) override;
  DriveResultVoid stop() override;
  DriveResultVoid set_paused(bool paused) override;
  std::optional<std::string> root_path() const override;
  DriveResultVoid set_offline(std::string_view path, bool keep) override;
  void refresh() override;
  std::optional<DriveItemIds> item_for_path(std::string_view path) const override;

  // Unregisters every shell sync root of the program but `keep`.
  void remove_old_sync_roots(std::optional<std::string_view> keep);

 private:
  struct Running {
    std::filesystem::path folder;
    runtime::Sender<DriveEngineMsg> sender;
    std::shared_ptr<WindowsDriveHost> host;
    std::shared_ptr<DriveEngineShared> shared;
  };

  // The start's steps after the old connection is gone; the platform lock is held.
  std::expected<SyncRootConnection, CommandError> connect(DriveStartConfig& config);
  void send(DriveEngineMsg msg) const;

  platform::Platform& system_;
  WindowsDrivePlatformOptions options_;
  mutable base::Locked<std::optional<SyncRootConnection>> connection_{"drive platform lock"};
  mutable base::Locked<std::optional<Running>> running_{"drive running lock"};
};

}  // namespace quorvel::drive
