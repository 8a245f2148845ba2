#pragma once

// Installing the update that waits in UpdaterState.

#include <string_view>

#include "framework/app.hpp"

namespace quorvel::updater {

inline constexpr std::string_view kUpdaterLog = "quorvel_desktop_lib::updater";

// Installs the waiting update: false when none waits or the install failed (logged at error as "update
// install failed: {}"), true when the installer was started. An update whose signature fails this second
// check is dropped; any other failure puts it back to wait (unless a newer download took its place
// meanwhile), so that a later attempt can install it. Blocking; any thread.
bool updater_install_pending(const framework::App& app);

}  // namespace quorvel::updater
