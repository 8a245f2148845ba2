#include "src/startup/prefs_effects.hpp"

#include "base/log.hpp"
#include "framework/facilities/launch_at_login.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel::startup {

std::optional<prefs::SavedPopout> saved_popout_from_window(
    const framework::Window& window, const std::map<std::string, notify::RouteFocus>& routes) {
  auto found = routes.find(window.label());
  if (found == routes.end()) return std::nullopt;
  const std::string& route = found->second.route;
  if (route.empty() || route.front() != '/') return std::nullopt;
  auto scale = window.scale_factor();
  if (!scale) return std::nullopt;
  auto position = window.outer_position();
  auto size = window.inner_size();
  if (!position || !size) return prefs::SavedPopout(route);
  return prefs::SavedPopout(prefs::SavedPopoutWindow{route, position->x / *scale, position->y / *scale,
                                                     size->width / *scale, size->height / *scale});
}

void config_save_prefs_with_popouts(const framework::App& app) {
  auto routes = *app.state<notify::NotifyState>().focus.lock();
  std::vector<prefs::SavedPopout> popouts;
  for (const auto& window : app.windows()) {
    if (!window.label().starts_with("popout-")) continue;
    if (auto saved = saved_popout_from_window(window, routes)) popouts.push_back(std::move(*saved));
  }
  prefs_update(app.state<ConfigState>(),
               [&](prefs::DesktopPrefs& prefs) { prefs.popouts = std::move(popouts); });
}

void launch_at_login_apply(const framework::App& app) {
  auto& config = app.state<ConfigState>();
  auto policy = config_snapshot(config).launch_at_login;
  const bool wanted = policy ? *policy : prefs_snapshot(config).launch_at_login;

  auto* entry = app.facility<framework::LaunchAtLogin>();
  if (!entry) return;
  auto enabled = entry->is_enabled();
  framework::Result<void> changed;
  if (enabled) {
    if (wanted && !*enabled) changed = entry->enable();
    if (!wanted && *enabled) changed = entry->disable();
  } else if (wanted) {
    // Whether the entry exists is unknown: writing it again is harmless, removing it on a guess is not.
    changed = entry->enable();
  }
  if (!changed) log::warn(log::kRoot, "couldn't change launch at login: {}", changed.error().display());
}

}  // namespace quorvel::startup
