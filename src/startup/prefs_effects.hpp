#pragma once

// Where the preferences reach beyond the file: the launch-at-login entry and the pop-out windows saved at
// exit.

#include <map>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/window.hpp"
#include "src/notify/notify_state.hpp"
#include "src/prefs/desktop_prefs.hpp"

namespace quorvel::startup {

// The pop-out to restore for one window, from the route its web UI last reported; none without a usable
// route.
std::optional<prefs::SavedPopout> saved_popout_from_window(
    const framework::Window& window, const std::map<std::string, notify::RouteFocus>& routes);

// Records the open pop-out windows in the preferences and saves the file.
void config_save_prefs_with_popouts(const framework::App& app);

// Brings the launch-at-login entry in line with the effective setting (policy first, then the preferences).
void launch_at_login_apply(const framework::App& app);

}  // namespace quorvel::startup
