/*
 * Sends every Drive status change through one locked update that compares the status before and
 * after and announces only real changes. Also builds each engine's status sink, which applies
 * engine reports only while its generation is the live one.
 */
#include "src/drive/status_update.hpp"

#include "src/drive/start.hpp"

namespace quorvel::drive {

bool drive_status_update(DriveStateHolder& holder, const std::function<void(DriveStatus&)>& change,
                         const std::function<void(const DriveStatus&)>& emit) {
  DriveStatus after;
  bool changed = false;
  {
    auto status = holder.status.lock_even_if_poisoned();
    const DriveStatus before = *status;
    change(*status);
    // The folder path is re-read on every update, so a change of the platform's root path alone is
    // enough to announce.
    status->root_path = holder.platform->root_path();
    changed = *status != before;
    after = *status;
  }
  // Runs after the lock is released, with a copy taken inside it.
  if (changed) emit(after);
  return changed;
}

bool drive_status_change(const framework::App& app, const std::function<void(DriveStatus&)>& change) {
  return drive_status_update(app.state<DriveStateHolder>(), change,
                             [&](const DriveStatus& s) { drive_emit_status(app, s); });
}

void drive_emit_status(const framework::App& app, const DriveStatus& status) {
  (void)app.emit(std::string("quorvel://drive-status"), drive_status_to_json(status));
}

void drive_status_from_engine(DriveStatus& status, const EngineStatus& engine) {
  // Maps by adding one, so the engine's first state becomes DriveState's second; the two enums
  // have to keep this matching order.
  status.state = static_cast<DriveState>(static_cast<uint8_t>(engine.state) + 1);
  status.pending_uploads = engine.pending_uploads;
  status.pending_downloads = engine.pending_downloads;
  status.last_error = engine.last_error;
}

void drive_apply_engine_status(const framework::App& app, const EngineStatus& status) {
  drive_status_change(app, [&](DriveStatus& s) { drive_status_from_engine(s, status); });
}

EngineStatusSink drive_status_sink(framework::App app, uint64_t generation) {
  return [app = std::move(app), generation](const EngineStatus& status) {
    auto& holder = app.state<DriveStateHolder>();
    bool live = false;
    // Checked under the status lock: a turn-off clears the live number before its own update takes the
    // lock, so a late status of the stopped engine can never overwrite what the turn-off showed.
    drive_status_change(app, [&](DriveStatus& s) {
      live = holder.live_generation.load() == generation;
      if (live) drive_status_from_engine(s, status);
    });
    // Only a live engine's blocked-by-administrator report runs the start routine again, which
    // reads the config and the roots anew to decide what to show.
    if (live && status.state == EngineState::BlockedByAdmin) drive_start_in_background(app);
  };
}

}  // namespace quorvel::drive
