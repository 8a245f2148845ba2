#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "src/auth/state.hpp"
#include "src/notify/notify_state.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/tray/tray.hpp"

namespace quorvel::tray {

namespace {

namespace menu = framework::menu;

constexpr int32_t kTitleCharacters = 60;

// The first 60 characters of a title; never cuts inside a character.
std::string cut_title(const std::string& title) {
  const auto length = static_cast<int32_t>(std::min<size_t>(title.size(), INT32_MAX));
  int32_t end = 0;
  U8_FWD_N(title.data(), end, length, kTitleCharacters);
  return title.substr(0, static_cast<size_t>(end));
}

}  // namespace

framework::Result<framework::Menu> tray_build_menu(const framework::App& app) {
  const bool signed_in = auth_is_signed_in(app);
  auto& notify = app.state<notify::NotifyState>();
  const uint32_t unread = notify.unread.load();
  auto& config = app.state<ConfigState>();
  const bool paused = prefs_notifications_paused(config);
  const bool quick_chat = config_snapshot(config).quick_chat_enabled;
  const std::vector<notify::LatestEntry> latest = *notify.latest.lock();

  std::vector<framework::MenuEntry> entries;
  entries.push_back(menu::item("tray.open", "Open Quorvel"));
  if (quick_chat) entries.push_back(menu::item("tray.quickchat", "Quick Chat", signed_in));
  entries.push_back(menu::separator());
  entries.push_back(menu::item("tray.inbox",
                               unread == 0 ? std::string("Inbox") : fmt::format("Inbox ({} unread)", unread),
                               signed_in));
  for (const auto& entry : latest)
    entries.push_back(menu::item("tray.item." + entry.id, cut_title(entry.title)));
  entries.push_back(menu::separator());
  entries.push_back(menu::submenu(
      paused ? "Notifications paused" : "Pause notifications",
      {menu::item("tray.pause.1h", "For 1 hour"), menu::item("tray.pause.tomorrow", "Until tomorrow 9:00"),
       menu::item("tray.pause.off", "Off", paused)}));
  entries.push_back(menu::item("tray.settings", "Settings…"));
  entries.push_back(menu::item("tray.updates", "Check for Updates…"));
  entries.push_back(menu::separator());
  if (signed_in) entries.push_back(menu::item("tray.signout", "Sign Out"));
  entries.push_back(menu::item("tray.quit", "Quit Quorvel"));
  return app.create_menu(entries);
}

}  // namespace quorvel::tray
