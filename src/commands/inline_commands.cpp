#include "src/commands/inline_commands.hpp"

#include "src/drive/drive_state.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/startup/prefs_effects.hpp"
#include "src/updater/updater_state.hpp"

namespace quorvel::commands {

Outcome platform_os(framework::Invocation&) {
  return Answer("windows");
}

Outcome runtime_config(framework::Invocation& call) {
  return config::runtime_config_to_json(config_snapshot(call.app.state<ConfigState>()));
}

Outcome drive_status(framework::Invocation& call) {
  return drive::drive_status_to_json(drive::drive_status_snapshot(call.app.state<drive::DriveStateHolder>()));
}

void updater_restart(framework::Invocation& call) {
  // Only a look: the installer takes the update out of the slot itself.
  const bool waiting = call.app.state<updater::UpdaterState>().pending.lock()->has_value();
  if (!waiting) {
    answer(call, refuse(error_code::kNoUpdate, "There's no update ready yet."));
    return;
  }
  startup::config_save_prefs_with_popouts(call.app);
  // This build has no installer for a downloaded update yet, so a waiting update cannot be installed. A
  // failed install must never look like success: the page is told, and the old version keeps running.
  answer(call, refuse(error_code::kInternal, "The update couldn't be installed. Try again."));
}

}  // namespace quorvel::commands
