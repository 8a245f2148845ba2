#pragma once

// The commands whose whole body lives in the dispatcher. Each runs on the main thread, reads its arguments
// in order (the first that cannot be read answers the framework's text) and answers before it returns.

#include <expected>
#include <string>

#include "framework/bridge.hpp"
#include "src/auth/keyring.hpp"
#include "src/commands/outcome.hpp"

namespace quorvel::commands {

// "windows".
Outcome platform_os(framework::Invocation& call);
// The run's RuntimeConfig, keys in their fixed order.
Outcome runtime_config(framework::Invocation& call);
// A copy of the Drive status, taken under its lock.
Outcome drive_status(framework::Invocation& call);
// The "key" argument: one of the nine spellings of the three secure-storage entries; anything else is an
// argument error.
std::expected<SecureKey, std::string> command_arg_secure_key(const framework::Invocation& call);
// The secure-storage entry named by "key": its text, or null when it was never written; "keyring" when the
// store fails.
Outcome secure_get(framework::Invocation& call);
// Stores "value" (text) under "key"; "keyring" when the store fails.
Outcome secure_set(framework::Invocation& call);
// Removes the entry of "key"; a missing entry is no failure, and a failing store is only logged.
Outcome secure_delete(framework::Invocation& call);

// Restarts into the downloaded update: "no_update" when none waits; otherwise saves the preferences with the
// open pop-outs, installs it and restarts, leaving the call to end with the process. An install that fails
// answers "internal".
void updater_restart(framework::Invocation& call);

}  // namespace quorvel::commands
