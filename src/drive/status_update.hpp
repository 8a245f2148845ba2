#pragma once

// Every change of the Drive status goes one way: under the status lock, apply the change and read the Drive
// folder the platform runs; when anything differs from before, announce the new status to every window
// ("quorvel://drive-status") after the lock is released. An update that changes nothing announces nothing.

#include <functional>

#include "framework/app.hpp"
#include "src/drive/drive_state.hpp"
#include "src/drive/engine/engine.hpp"

namespace quorvel::drive {

// Applies `change` by the rule; answers whether the status changed. `emit` receives the new status.
bool drive_status_update(DriveStateHolder& holder, const std::function<void(DriveStatus&)>& change,
                         const std::function<void(const DriveStatus&)>& emit);
// The rule on the application's holder, announcing to every window.
bool drive_status_change(const framework::App& app, const std::function<void(DriveStatus&)>& change);
// Sends "quorvel://drive-status" with the status to every window.
void drive_emit_status(const framework::App& app, const DriveStatus& status);
// The engine's status as the web UI shows it: its state plus one, its counts and its last error.
void drive_apply_engine_status(const framework::App& app, const EngineStatus& status);
// The engine's status sink for the start numbered `generation`: each status is applied while that start's
// engine is the live one, and dropped once another start or a turn-off took over; a live status of blocked
// by the administrator also runs the start routine again in the background. Runs on the engine's task.
EngineStatusSink drive_status_sink(framework::App app, uint64_t generation);
// The change an engine status makes.
void drive_status_from_engine(DriveStatus& status, const EngineStatus& engine);

}  // namespace quorvel::drive
