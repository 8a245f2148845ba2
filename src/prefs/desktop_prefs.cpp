#include "src/prefs/desktop_prefs.hpp"

#include <cmath>

#include "base/json_record.hpp"

namespace quorvel::prefs {

namespace {

bool all_finite(const SavedPopoutWindow& w) {
  return std::isfinite(w.x) && std::isfinite(w.y) && std::isfinite(w.width) && std::isfinite(w.height);
}

nlohmann::ordered_json popout_to_json(const SavedPopout& popout) {
  const auto* window = std::get_if<SavedPopoutWindow>(&popout);
  // The reader refuses null coordinates, so a window whose geometry is not finite keeps only its route:
  // writing null would reset every preference at the next start.
  if (!window || !all_finite(*window)) return saved_popout_route(popout);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["route"] = window->route;
  out["x"] = window->x;
  out["y"] = window->y;
  out["width"] = window->width;
  out["height"] = window->height;
  return out;
}

namespace json = base::json;

const auto& popout_reader() {
  static const auto window = json::Record<SavedPopoutWindow>("SavedPopoutWindow")
                                 .required("route", &SavedPopoutWindow::route)
                                 .required("x", &SavedPopoutWindow::x)
                                 .required("y", &SavedPopoutWindow::y)
                                 .required("width", &SavedPopoutWindow::width)
                                 .required("height", &SavedPopoutWindow::height)
                                 .accept_array();
  static const auto popout = json::untagged<SavedPopout>("SavedPopout", window, json::text());
  return popout;
}

// Keys 1 to 12 in file order; `managed`, `quickChatShortcutError` and unknown keys are skipped.
const auto& prefs_reader() {
  static const auto record =
      json::Record<DesktopPrefs>("DesktopPrefs")
          .defaulted("launchAtLogin", &DesktopPrefs::launch_at_login)
          .defaulted("closeToTray", &DesktopPrefs::close_to_tray)
          .defaulted("quickChatShortcut", &DesktopPrefs::quick_chat_shortcut)
          .defaulted("updateChannel", &DesktopPrefs::update_channel)
          .defaulted("notificationsPausedUntil", &DesktopPrefs::notifications_paused_until)
          .defaulted("firstRunDone", &DesktopPrefs::first_run_done)
          .defaulted("notificationsOptedIn", &DesktopPrefs::notifications_opted_in)
          .defaulted("theme", &DesktopPrefs::theme)
          .defaulted("serverUrl", &DesktopPrefs::server_url)
          .defaulted("popouts", &DesktopPrefs::popouts, json::list(popout_reader()))
          .defaulted("closeHintShown", &DesktopPrefs::close_hint_shown)
          .defaulted("driveEnabled", &DesktopPrefs::drive_enabled)
          .accept_array();
  return record;
}

}  // namespace

std::expected<DesktopPrefs, std::string> desktop_prefs_read(std::string_view text) {
  auto prefs = json::read(text, prefs_reader());
  if (!prefs) return std::unexpected(prefs.error().message);
  return std::move(*prefs);
}

std::expected<DesktopPrefs, std::string> desktop_prefs_from_value(const nlohmann::ordered_json& value) {
  auto prefs = json::read_value(value, prefs_reader());
  if (!prefs) return std::unexpected(prefs.error().message);
  return std::move(*prefs);
}

const std::string& saved_popout_route(const SavedPopout& popout) {
  if (const auto* window = std::get_if<SavedPopoutWindow>(&popout)) return window->route;
  return std::get<std::string>(popout);
}

DesktopPrefs desktop_prefs_default() {
  return DesktopPrefs{};
}

DesktopPrefs desktop_prefs_clone(const DesktopPrefs& prefs) {
  return prefs;
}

nlohmann::ordered_json desktop_prefs_to_json(const DesktopPrefs& prefs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["launchAtLogin"] = prefs.launch_at_login;
  out["closeToTray"] = prefs.close_to_tray;
  out["quickChatShortcut"] = prefs.quick_chat_shortcut;
  out["updateChannel"] = prefs.update_channel;
  out["notificationsPausedUntil"] = base::json_or_null(prefs.notifications_paused_until);
  out["firstRunDone"] = prefs.first_run_done;
  out["notificationsOptedIn"] = base::json_or_null(prefs.notifications_opted_in);
  out["theme"] = base::json_or_null(prefs.theme);
  out["serverUrl"] = base::json_or_null(prefs.server_url);
  nlohmann::ordered_json popouts = nlohmann::ordered_json::array();
  for (const auto& popout : prefs.popouts) popouts.push_back(popout_to_json(popout));
  out["popouts"] = std::move(popouts);
  out["closeHintShown"] = prefs.close_hint_shown;
  out["driveEnabled"] = base::json_or_null(prefs.drive_enabled);
  out["managed"] = prefs.managed;
  out["quickChatShortcutError"] = base::json_or_null(prefs.quick_chat_shortcut_error);
  return out;
}

std::string desktop_prefs_write(const DesktopPrefs& prefs) {
  return desktop_prefs_to_json(prefs).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quorvel::prefs
