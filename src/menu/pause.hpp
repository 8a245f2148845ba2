#pragma once

// Pausing notifications from the tray: for an hour, until nine o'clock tomorrow morning (local time), or
// not at all.

#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/app.hpp"

namespace quorvel::menu {

// When a pause chosen at `now_ms` ends, in milliseconds since 1970: "1h" an hour on; "tomorrow" 09:00:00
// local time on the next calendar day (the earlier instant when that time occurs twice, a day on from now
// when it does not occur at all); anything else (such as "off") none. Any thread; reads the process's time
// zone.
std::optional<int64_t> notifications_pause_end(std::string_view choice, int64_t now_ms);

// Stores the end of the pause in the preferences, saves them, and asks the tray to show the new state.
// A failed save is logged and the pause holds for this run. Any thread.
void notifications_pause(const framework::App& app, std::string_view choice);

}  // namespace quorvel::menu
