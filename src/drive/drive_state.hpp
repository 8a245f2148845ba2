#pragma once

// The front of Quorvel Drive: the status the web UI shows and the platform object behind which every Drive
// operation reaches the operating system.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/locked.hpp"
#include "runtime/async_mutex.hpp"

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

// What Drive needs of the operating system. Called from tasks and blocking-pool threads at once.
class DrivePlatform {
 public:
  virtual ~DrivePlatform() = default;
  // Whether this system offers cloud-files folders at all.
  virtual bool is_supported() const = 0;
  // The Drive folder while a sync root is running.
  virtual std::optional<std::string> root_path() const = 0;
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

struct DriveAccount {
  std::string user_id;
  std::string email;
  std::string company_id;
  std::string company_name;
  std::string api_base_url;
  friend bool operator==(const DriveAccount&, const DriveAccount&) = default;
};

struct DriveStateHolder {
  explicit DriveStateHolder(std::unique_ptr<DrivePlatform> platform);

  const std::unique_ptr<DrivePlatform> platform;
  base::Locked<DriveStatus> status{"drive status lock"};
  base::Locked<std::optional<DriveAccount>> account{"drive account lock"};
  runtime::AsyncMutex start_lock;
  std::atomic<bool> retry_scheduled{false};
};

std::unique_ptr<DriveStateHolder> drive_state_holder_new(std::unique_ptr<DrivePlatform> platform);
// A copy of the status, also when its lock was poisoned.
DriveStatus drive_status_snapshot(DriveStateHolder& holder);
// The status as the web UI reads it, keys in their fixed order.
nlohmann::ordered_json drive_status_to_json(const DriveStatus& status);

}  // namespace quorvel::drive
