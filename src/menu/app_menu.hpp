#pragma once

// The application menu the web UI pops up with `app_menu_popup`: seven submenus built afresh for every
// pop-up, so the Window submenu lists the windows open at that moment and ticks the focused one. The
// builders return plain entries; an entry the platform cannot create fails the menu as a whole when it is
// made, and app_menu_popup reports that failure.

#include <expected>
#include <string_view>

#include "framework/app.hpp"
#include "framework/menu.hpp"
#include "framework/window.hpp"
#include "src/error.hpp"

namespace quorvel::menu {

// The submenus, top to bottom. Main thread (the Window submenu asks the windows for titles and focus).
framework::MenuEntry menu_build_app(const framework::App& app);
framework::MenuEntry menu_build_file(const framework::App& app);
framework::MenuEntry menu_build_edit(const framework::App& app);
framework::MenuEntry menu_build_view(const framework::App& app);
framework::MenuEntry menu_build_go(const framework::App& app);
framework::MenuEntry menu_build_window(const framework::App& app);
framework::MenuEntry menu_build_help(const framework::App& app);

// Whether the Window submenu lists the window: the main window and the pop-outs, never quick chat.
bool window_menu_filter(const framework::Window& window);
// "main" before every other label; the rest by the bytes of their text.
bool window_label_order(std::string_view a, std::string_view b);

// The body of the command `app_menu_popup`: builds the menu and shows it in `caller` with its top-left
// corner at (x, y), logical pixels of the client area. Returns when the menu is up; the choice arrives
// later as a menu event. A menu that cannot be built or shown answers the "internal" error. Main thread.
std::expected<void, CommandError> app_menu_popup(const framework::App& app, const framework::Window& caller,
                                                 double x, double y);

}  // namespace quorvel::menu
