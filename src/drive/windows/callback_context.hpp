#pragma once

// What the cloud-files callbacks reach the running Drive through: the system calls them on its own threads
// without any context of the program's, so the platform start puts the engine's sender, its shared state and
// the host into one process-wide slot after connecting, and the teardown empties it before disconnecting.

#include <memory>

#include "runtime/channel.hpp"
#include "src/drive/engine/engine.hpp"
#include "src/drive/engine/local_event.hpp"

namespace quorvel::drive {

class WindowsDriveHost;

struct DriveCallbackContext {
  runtime::Sender<DriveEngineMsg> sender;
  std::shared_ptr<DriveEngineShared> shared;
  std::shared_ptr<WindowsDriveHost> host;
};

// The current record, or none while no sync root is connected. Any thread; takes the slot's read lock.
std::shared_ptr<const DriveCallbackContext> drive_callback_context();
// Replaces the record (a previous one is dropped). The platform start, after connecting.
void drive_callback_context_fill(DriveCallbackContext context);
// The teardown, before disconnecting.
void drive_callback_context_empty();

// Sends a local change to the engine; dropped when the engine is gone.
void drive_queue_local_change(const runtime::Sender<DriveEngineMsg>& sender, LocalEvent event);

}  // namespace quorvel::drive
