#include "src/drive/status_update.hpp"

namespace quorvel::drive {

bool drive_status_update(DriveStateHolder& holder, const std::function<void(DriveStatus&)>& change,
                         const std::function<void(const DriveStatus&)>& emit) {
  DriveStatus after;
  bool changed = false;
  {
    auto status = holder.status.lock_even_if_poisoned();
    const DriveStatus before = *status;
    change(*status);
    status->root_path = holder.platform->root_path();
    changed = *status != before;
    after = *status;
  }
  if (changed) emit(after);
  return changed;
}

void drive_emit_status(const framework::App& app, const DriveStatus& status) {
  (void)app.emit(std::string("quorvel://drive-status"), drive_status_to_json(status));
}

void drive_status_from_engine(DriveStatus& status, const EngineStatus& engine) {
  status.state = static_cast<DriveState>(static_cast<uint8_t>(engine.state) + 1);
  status.pending_uploads = engine.pending_uploads;
  status.pending_downloads = engine.pending_downloads;
  status.last_error = engine.last_error;
}

void drive_apply_engine_status(const framework::App& app, const EngineStatus& status) {
  drive_status_update(
      app.state<DriveStateHolder>(), [&](DriveStatus& s) { drive_status_from_engine(s, status); },
      [&](const DriveStatus& s) { drive_emit_status(app, s); });
}

}  // namespace quorvel::drive
