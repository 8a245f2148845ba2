#pragma once

// The front of Quorvel Drive: the status the web UI shows and the platform object behind which every Drive
// operation reaches the operating system.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/locked.hpp"
#include "framework/app.hpp"
#include "runtime/async_mutex.hpp"
#include "src/drive/engine/records.hpp"
#include "src/error.hpp"

namespace quorvel::drive {

enum class DriveState : uint8_t {
  off,
  starting,
  syncing,
  up_to_date,
  paused,
  offline,
  error,
  blocked_by_admin
};
std::string_view drive_state_name(DriveState state);

struct DriveStatus {
  bool supported = false;
  bool enabled = false;
  DriveState state = DriveState::off;
  uint32_t pending_uploads = 0;
  uint32_t pending_downloads = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> root_path;
  friend bool operator==(const DriveStatus&, const DriveStatus&) = default;
};

struct DriveItemIds {
  std::string table_id;
  std::string node_id;
  friend bool operator==(const DriveItemIds&, const DriveItemIds&) = default;
};

struct DriveAccount {
  std::string user_id;
  std::string email;
  std::string company_id;
  std::string company_name;
  std::string api_base_url;
  friend bool operator==(const DriveAccount&, const DriveAccount&) = default;
};

// Whether two accounts are served by one Drive: the same user of the same company at the same service. The
// email and the company's display name may change under a running Drive without a new start.
bool drive_same_drive(const DriveAccount& a, const DriveAccount& b);

// What a start hands the platform, moved in whole.
struct DriveStartConfig {
  // For the engine's shared state (its service calls).
  framework::App app;
  // For the engine's status sink.
  framework::App status_app;
  DriveAccount account;
  // The drives of the "desktop/roots" reply.
  std::vector<Root> roots;
  // This start's number: the status sink carries it, and a status of an engine of an earlier start is
  // dropped.
  uint64_t generation = 0;
};

using DriveResultVoid = std::expected<void, CommandError>;

// What Drive needs of the operating system. Every operation may be called from tasks and blocking-pool
// threads at once. The defaults are those of a platform on which Drive never runs.
class DrivePlatform {
 public:
  virtual ~DrivePlatform() = default;
  // Whether this system offers cloud-files folders at all.
  virtual bool is_supported() const = 0;
  // Brings the Drive folder up for the account, replacing a running one. Blocking pool.
  virtual DriveResultVoid start(DriveStartConfig config);
  // Ends a running Drive (files not in sync are kept elsewhere); with nothing running, removes what an
  // earlier failed start may have left registered. Always succeeds on this platform. Blocking pool.
  virtual DriveResultVoid stop() { return {}; }
  // "not_allowed" while Drive is not running. Blocking pool.
  virtual DriveResultVoid set_paused(bool paused);
  // The Drive folder while a sync root is running. Returns at once, also while a start is in progress.
  virtual std::optional<std::string> root_path() const = 0;
  // Keeps an item of the Drive folder on this computer, or frees its space. Blocking pool.
  virtual DriveResultVoid set_offline(std::string_view path, bool keep);
  // Asks a running Drive to check the service for changes; nothing when Drive is not running. Returns at
  // once, also while a start holds the platform: the event stream's read loop calls it.
  virtual void refresh() {}
  // The stored item at `path` (a path in the Drive folder, letters compared without case), or none: Drive
  // not running, a path outside the folder, an item not yet synced. Waits for a start in progress.
  virtual std::optional<DriveItemIds> item_for_path(std::string_view path) const {
    (void)path;
    return std::nullopt;
  }
};

// "not_allowed" "Turn on Quorvel Drive first."
CommandError drive_not_running_error();
// A start that found files it could not move out of the Drive folder (open in another program); the start
// is tried again a minute later.
CommandError drive_folder_busy_error();

struct DriveStateHolder {
  explicit DriveStateHolder(std::unique_ptr<DrivePlatform> platform);

  const std::unique_ptr<DrivePlatform> platform;
  base::Locked<DriveStatus> status{"drive status lock"};
  base::Locked<std::optional<DriveAccount>> account{"drive account lock"};
  // One start or turn-off at a time, held across its service call and the platform's work.
  runtime::AsyncMutex start_lock;
  std::atomic<bool> retry_scheduled{false};
  // The number of the start whose engine's statuses count; 0 while none does. Changed before the status
  // update that follows the change, so the engine's sink (which reads it under the status lock) never lands
  // a stale status over that update.
  std::atomic<uint64_t> live_generation{0};
  std::atomic<uint64_t> last_generation{0};
};

std::unique_ptr<DriveStateHolder> drive_state_holder_new(std::unique_ptr<DrivePlatform> platform);
// A copy of the status, also when its lock was poisoned.
DriveStatus drive_status_snapshot(DriveStateHolder& holder);
// The status as the web UI reads it, keys in their fixed order.
nlohmann::ordered_json drive_status_to_json(const DriveStatus& status);

}  // namespace quorvel::drive
