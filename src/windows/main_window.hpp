#pragma once

// The main window ("main"): built hidden from the configuration's record, shown once its web UI calls
// app_ready (or after 4 s), brought forward and hidden to the tray, unloaded after 30 minutes hidden and
// built again on demand; and the events held for it until its web UI is ready.
//
// Every function here may be called from the main thread or from a runtime task; window operations run on
// the main thread (the framework posts them there), and failures to show, hide or send are ignored.

#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/error.hpp"
#include "framework/window.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel::windows {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kQuickChatLabel = "quickchat";
inline constexpr std::string_view kPopoutPrefix = "popout-";

// The background of new main and pop-out windows, and whether it is the dark theme.
struct BackgroundColor {
  platform::Color color;
  bool dark = false;
};

// The preferences' theme ("light" or "dark", exactly), else the system's app theme from the registry (dark
// only when AppsUseLightTheme is the DWORD 0).
BackgroundColor window_background_color(const framework::App& app);

// Builds the main window hidden, or returns the one that exists; two callers never build two windows. Starts
// the 4 s fallback that shows a window whose web UI does not answer. Fails with the platform's error.
framework::Result<framework::Window> window_create_main(const framework::App& app);

// Shows the main window after 4 s unless its web UI has called app_ready, the program was started hidden
// or there is no main window.
void spawn_app_ready_timer(const framework::App& app);

// Brings the main window forward, building it when missing; a window whose web UI is not ready shows itself
// through app_ready or the 4 s fallback. Sends "quorvel://resume" to every window. Never fails.
void window_show_main(const framework::App& app);

// Hides the main window to the tray, sends "quorvel://pause", reports the background presence and unloads
// the window if it stays hidden for 30 minutes.
void window_hide_main(const framework::App& app, const framework::Window& main);

// Sends an event to the main window's web UI when it is ready, else holds it (the 20 newest, oldest first)
// until app_ready.
void emit_to_main_or_queue(const framework::App& app, const std::string& event,
                           const nlohmann::json& payload);

// Notes in the preferences that the close-to-tray hint was shown, and saves them.
void prefs_mark_close_hint_shown(ConfigState& state);

}  // namespace quorvel::windows
