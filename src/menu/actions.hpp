#pragma once

// What choosing a menu item does. Every item of the tray menu and of the application menu, and the five ids
// the web UI may pass through `menu_invoke`, reach menu_handle_event, which acts itself (windows, quick chat,
// the notification pause, zoom, pop-outs, sign-out, quitting) or hands the id to the web UI as
// "quorvel://menu". No action reports a failure: what cannot be done is left undone.

#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/window.hpp"
#include "runtime/task.hpp"

namespace quorvel::menu {

// The zoom factors a window steps through; the middle one, 1.0, is the default and the reset level.
inline constexpr double kZoomFactors[] = {0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75};
inline constexpr unsigned kZoomDefaultIndex = 4;

// Performs the action of the menu id `id` (an exact id, a "window.focus.<label>" or "tray.item.<id>" form,
// or any other id, which goes to the focused window's web UI). Main thread.
void menu_handle_event(const framework::App& app, const std::string& id);

// Installs menu_handle_event as the application's handler of menu choices (the tray's included).
framework::Builder& register_menu_handler(framework::Builder& builder);

// The window a menu action applies to: the focused window other than quick chat, else the main window,
// else none. Main thread.
std::optional<framework::Window> window_focused(const framework::App& app);

// Zooms the window of window_focused one step in (+1), out (-1), or back to 100 % (0), within the steps
// above; the level is remembered per window label. Main thread.
void window_zoom(const framework::App& app, int step);

// Opens a new pop-out on the web UI's start page, in a task. Any thread.
void window_new_from_menu(const framework::App& app);

// Revokes the session at the service and signs out, in a task whose result is dropped. Any thread.
runtime::TaskHandle spawn_sign_out(const framework::App& app);

}  // namespace quorvel::menu
