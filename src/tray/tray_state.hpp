#pragma once

// The tray's own state: when it was last refreshed, whether a delayed refresh is on its way, and the picture
// the unread badge is drawn on.

#include <atomic>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/locked.hpp"
#include "framework/types.hpp"

namespace quorvel::tray {

// The id of the one tray icon the program creates.
inline constexpr std::string_view kTrayIconId = "quorvel";
// The tooltip of the tray icon while nothing is unread; the setup step creates the icon with it.
inline constexpr std::string_view kTrayTooltip = "Quorvel";

struct TrayState {
  // Monotonic start time of the latest refresh; none until the first one.
  base::Locked<std::optional<base::Instant>> last_refresh{"tray lock"};
  // A delayed refresh is scheduled and has not started yet.
  std::atomic<bool> refresh_pending{false};
  // The tray picture without a badge, stored by the setup step.
  base::Locked<std::optional<framework::Image>> base_icon{"tray icon lock"};
  // The tooltip last set on the icon, so that the log shows each change once. The icon starts with the
  // plain product name.
  base::Locked<std::string> shown_tooltip{"tray tooltip lock", kTrayTooltip};
};

}  // namespace quorvel::tray
