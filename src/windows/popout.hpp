#pragma once

// Pop-outs: further application windows ("popout-" and 32 hex digits) that each show one route of the web
// UI. They are built hidden and show themselves when their web UI calls app_ready; without saved geometry
// they cascade from the main window's corner.

#include <expected>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "runtime/task.hpp"
#include "src/error.hpp"
#include "src/prefs/desktop_prefs.hpp"

namespace quorvel::windows {

// Opens a pop-out on `route` (which must start with "/", not with "//", and hold no ".."), titled `title`
// or "Quorvel", at the saved geometry or in the cascade. Answers the new window's label; "not_allowed" "That
// page can't be popped out." for a refused route, "internal" when the window cannot be built. Any thread;
// the build runs on the main thread.
std::expected<std::string, CommandError> window_open_popout(const framework::App& app, std::string route,
                                                            std::optional<std::string> title,
                                                            std::optional<prefs::SavedPopoutWindow> geometry);

// The menu's new window: a pop-out on `route`; a failure is logged.
runtime::asio::awaitable<void> window_new_window_task(framework::App app, std::string route);

// The address a pop-out loads: the route put after the application's origin as its path (and query), never
// resolved against it, so no route can lead to another origin.
std::string popout_url(std::string_view route);

}  // namespace quorvel::windows
