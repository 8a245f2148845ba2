#include "src/drive/windows/callback_context.hpp"

#include "base/locked.hpp"

namespace quorvel::drive {

namespace {

using Slot = base::RwLocked<std::shared_ptr<const DriveCallbackContext>>;

Slot& slot() {
  static Slot instance{"drive callback context lock"};
  return instance;
}

}  // namespace

// The slot is used as it is after a panic elsewhere: a callback must never stop the process.
std::shared_ptr<const DriveCallbackContext> drive_callback_context() {
  return *slot().read_even_if_poisoned();
}

// The record taken out is dropped after the lock is released: its last reference may end the engine's
// channel and the host.
void drive_callback_context_fill(DriveCallbackContext context) {
  auto filled = std::make_shared<const DriveCallbackContext>(std::move(context));
  std::shared_ptr<const DriveCallbackContext> previous = std::exchange(*slot().write(), std::move(filled));
}

void drive_callback_context_empty() {
  std::shared_ptr<const DriveCallbackContext> previous = std::exchange(*slot().write(), nullptr);
}

void drive_queue_local_change(const runtime::Sender<DriveEngineMsg>& sender, LocalEvent event) {
  (void)sender.send(DriveEngineMsg{DriveEngineMsg::Local{std::move(event)}});
}

}  // namespace quorvel::drive
