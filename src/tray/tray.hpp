#pragma once

// The tray icon "quorvel": its menu, picture and tooltip kept in step with the unread count, the recent
// notifications, the notification pause, the sign-in state and the quick-chat switch; refreshes limited to
// one a second; a left click shows or hides the main window.

#include <optional>

#include "framework/app.hpp"
#include "framework/menu.hpp"
#include "src/tray/tray_state.hpp"

namespace quorvel::tray {

using TrayIconEvent = framework::TrayEvent;

// The registered TrayState; a missing one stops the program.
TrayState& tray_state(const framework::App& app);

// The picture the tray starts from: the application's default window icon, or none.
std::optional<framework::Image> tray_default_base_icon(const framework::App& app);

// Asks for a tray refresh: at once (on the calling thread) when the last refresh is at least a second old,
// else one delayed refresh at the end of that second on a runtime worker, which absorbs every further
// request until it starts. Any thread.
void tray_request_refresh(const framework::App& app);

// Records the refresh time, then rebuilds the tray menu and sets the picture (with the badge when something
// is unread) and the tooltip. Failures of the tray leave what it showed; no tray icon: only the time is
// recorded. Any thread; reached through tray_request_refresh.
void tray_refresh(const framework::App& app);

// The tray menu for the current state, or the framework's error when an item cannot be created. Any thread.
framework::Result<framework::Menu> tray_build_menu(const framework::App& app);

// The icon's click handler: a left-button release hides the main window when it is visible and focused, and
// shows it (building it when missing) otherwise; every other event does nothing. Main thread.
void tray_icon_click(const framework::App& app, const TrayIconEvent& event);

}  // namespace quorvel::tray
