/*
 * Holds Drive's shared front: the status the web UI reads, plus the account, the start lock and
 * the generation counters in DriveStateHolder. It also gives the default DrivePlatform behavior
 * for a system without Drive, where start fails and pause and offline report that Drive is not
 * running.
 */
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
  // Reached only by a value outside the enum, which then reads as off.
  return "off";
}

bool drive_same_drive(const DriveAccount& a, const DriveAccount& b) {
  return a.user_id == b.user_id && a.company_id == b.company_id && a.api_base_url == b.api_base_url;
}

CommandError drive_not_running_error() {
  return command_error_new(error_code::kNotAllowed, "Turn on Quorvel Drive first.");
}

CommandError drive_folder_busy_error() {
  return command_error_new(error_code::kIo,
                           "Some files in the Quorvel Drive folder are open in another program. Close them "
                           "and Quorvel Drive will try again.");
}

DriveResultVoid DrivePlatform::start(DriveStartConfig config) {
  (void)config;
  // The default start always fails, so a platform without Drive reports a start error instead of
  // bringing up a folder.
  return std::unexpected(
      command_error_new(error_code::kDriveStart,
                        "Quorvel Drive couldn't be set up on this computer. Try again, or restart the app."));
}

DriveResultVoid DrivePlatform::set_paused(bool paused) {
  (void)paused;
  return std::unexpected(drive_not_running_error());
}

DriveResultVoid DrivePlatform::set_offline(std::string_view path, bool keep) {
  (void)path;
  (void)keep;
  return std::unexpected(drive_not_running_error());
}

DriveStateHolder::DriveStateHolder(std::unique_ptr<DrivePlatform> platform) : platform(std::move(platform)) {
  // this-> is needed because the parameter of the same name has already been moved from. Support
  // is read once, at construction.
  status.lock()->supported = this->platform->is_supported();
}

std::unique_ptr<DriveStateHolder> drive_state_holder_new(std::unique_ptr<DrivePlatform> platform) {
  return std::make_unique<DriveStateHolder>(std::move(platform));
}

DriveStatus drive_status_snapshot(DriveStateHolder& holder) {
  // Copies the status under the lock, so the caller gets one consistent status even while the
  // engine writes it.
  return *holder.status.lock_even_if_poisoned();
}

nlohmann::ordered_json drive_status_to_json(const DriveStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["supported"] = status.supported;
  out["enabled"] = status.enabled;
  out["state"] = drive_state_name(status.state);
  out["pendingUploads"] = status.pending_uploads;
  out["pendingDownloads"] = status.pending_downloads;
  // Absent optionals become JSON null, so the "lastError" and "rootPath" keys are always present.
  out["lastError"] = base::json_or_null(status.last_error);
  out["rootPath"] = base::json_or_null(status.root_path);
  return out;
}

}  // namespace quorvel::drive
