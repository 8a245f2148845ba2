#pragma once

// The user's own settings, kept in "prefs.json" in the application data folder. The record in memory is the
// truth; every change rewrites the whole file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::prefs {

// A pop-out window to reopen at the next start: its route with the outer position and inner size in logical
// pixels, or its route alone.
struct SavedPopoutWindow {
  std::string route;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const SavedPopoutWindow&, const SavedPopoutWindow&) = default;
};
using SavedPopout = std::variant<SavedPopoutWindow, std::string>;

const std::string& saved_popout_route(const SavedPopout& popout);

struct DesktopPrefs {
  bool launch_at_login = true;
  bool close_to_tray = true;
  std::string quick_chat_shortcut = "Control+Shift+Space";
  std::string update_channel = "stable";
  std::optional<int64_t> notifications_paused_until;
  bool first_run_done = false;
  std::optional<bool> notifications_opted_in;
  std::optional<std::string> theme;
  std::optional<std::string> server_url;
  std::vector<SavedPopout> popouts;
  bool close_hint_shown = false;
  std::optional<bool> drive_enabled;
  // Filled only in copies handed out (policy names, the shortcut's last error); never read from the file.
  std::vector<std::string> managed;
  std::optional<std::string> quick_chat_shortcut_error;

  friend bool operator==(const DesktopPrefs&, const DesktopPrefs&) = default;
};

DesktopPrefs desktop_prefs_default();
DesktopPrefs desktop_prefs_clone(const DesktopPrefs& prefs);

// The record as the file holds it: all fourteen keys in their order, absent values as null.
nlohmann::ordered_json desktop_prefs_to_json(const DesktopPrefs& prefs);
// The file's exact text: two-space indentation, no final line break.
std::string desktop_prefs_write(const DesktopPrefs& prefs);

// Reads a record from the file's text or from a JSON value (the `prefs_set` argument). Any error fails the
// whole read with the reader's message; no partial record is used.
std::expected<DesktopPrefs, std::string> desktop_prefs_read(std::string_view text);
std::expected<DesktopPrefs, std::string> desktop_prefs_from_value(const nlohmann::ordered_json& value);

}  // namespace quorvel::prefs
