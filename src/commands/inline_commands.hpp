#pragma once

// The commands whose whole body lives in the dispatcher. Each runs on the main thread, reads its arguments
// in order (the first that cannot be read answers the framework's text) and answers before it returns.

#include <expected>
#include <string>

#include "framework/bridge.hpp"
#include "src/auth/keyring.hpp"
#include "src/commands/outcome.hpp"

namespace quorvel::commands {

// Pops the application menu up in the calling window at ("x", "y"), logical pixels of its client area;
// "internal" when the menu cannot be built or shown.
Outcome app_menu_popup(framework::Invocation& call);
// Cancels the sign-in in progress, if any: its cancel flag is set and it is released, which also closes the
// channel a deep link would bring its callback on. Null either way.
Outcome auth_cancel_sign_in(framework::Invocation& call);
// Sets the taskbar badge to "count" (a whole number 0..4294967295).
Outcome badge_set(framework::Invocation& call);
// Acts as if the menu item "id" had been chosen, for the five items the web UI may reach this way
// ("file.newWindow", "file.closeWindow", "view.zoomIn", "view.zoomOut", "view.zoomReset"); any other id is
// ignored. Null either way.
Outcome menu_invoke(framework::Invocation& call);
// Hides quick chat.
Outcome quickchat_hide(framework::Invocation& call);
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
