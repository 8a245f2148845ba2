#pragma once

// The commands whose whole body lives in the dispatcher. Each runs on the main thread, reads its arguments
// in order (the first that cannot be read answers the framework's text) and answers before it returns.

#include "framework/bridge.hpp"
#include "src/commands/outcome.hpp"

namespace quorvel::commands {

// "windows".
Outcome platform_os(framework::Invocation& call);
// The run's RuntimeConfig, keys in their fixed order.
Outcome runtime_config(framework::Invocation& call);
// A copy of the Drive status, taken under its lock.
Outcome drive_status(framework::Invocation& call);
// Restarts into the downloaded update: "no_update" when none waits; otherwise saves the preferences with the
// open pop-outs, installs it and restarts, leaving the call to end with the process. An install that fails
// answers "internal".
void updater_restart(framework::Invocation& call);

}  // namespace quorvel::commands
