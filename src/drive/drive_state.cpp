#include "src/drive/drive_state.hpp"

#include "base/json.hpp"

namespace quorvel::drive {

std::string_view drive_state_name(DriveState state) {
  switch (state) {
    case DriveState::off:
      return "off";
    case DriveState::starting:
      return "starting";
    case DriveState::syncing:
      return "syncing";
    case DriveState::up_to_date:
      return "up_to_date";
    case DriveState::paused:
      return "paused";
    case DriveState::offline:
      return "offline";
    case DriveState::error:
      return "error";
    case DriveState::blocked_by_admin:
      return "blocked_by_admin";
  }
  return "off";
}

DriveStateHolder::DriveStateHolder(std::unique_ptr<DrivePlatform> platform) : platform(std::move(platform)) {
  status.lock()->supported = this->platform->is_supported();
}

std::unique_ptr<DriveStateHolder> drive_state_holder_new(std::unique_ptr<DrivePlatform> platform) {
  return std::make_unique<DriveStateHolder>(std::move(platform));
}

DriveStatus drive_status_snapshot(DriveStateHolder& holder) {
  return *holder.status.lock_even_if_poisoned();
}

nlohmann::ordered_json drive_status_to_json(const DriveStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["supported"] = status.supported;
  out["enabled"] = status.enabled;
  out["state"] = drive_state_name(status.state);
  out["pendingUploads"] = status.pending_uploads;
  out["pendingDownloads"] = status.pending_downloads;
  out["lastError"] = base::json_or_null(status.last_error);
  out["rootPath"] = base::json_or_null(status.root_path);
  return out;
}

}  // namespace quorvel::drive
