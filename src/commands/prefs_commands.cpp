#include "src/commands/prefs_commands.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "framework/args.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/startup/prefs_effects.hpp"
#include "src/tray/tray.hpp"
#include "src/windows/quickchat.hpp"

namespace quorvel::commands {

namespace {

bool is_managed(const config::RuntimeConfig& config, std::string_view name) {
  return std::find(config.managed.begin(), config.managed.end(), name) != config.managed.end();
}

std::expected<prefs::DesktopPrefs, std::string> read_prefs_argument(const framework::Invocation& call) {
  auto value = framework::args::value(call, "prefs");
  if (!value) return std::unexpected(value.error());
  // Read from the text the page wrote: a parsed value would already have merged a repeated key.
  auto text = framework::args::member_text(call.payload.text, "prefs");
  auto read = text ? prefs::desktop_prefs_read(*text)
                   : prefs::desktop_prefs_from_value(nlohmann::ordered_json(**value));
  if (!read) return std::unexpected(framework::args::invalid_args("prefs", call.key, read.error()));
  return std::move(*read);
}

void set_shortcut(ConfigState& state, const std::string& shortcut) {
  prefs_update(state, [&](prefs::DesktopPrefs& live) { live.quick_chat_shortcut = shortcut; });
}

}  // namespace

Outcome prefs_get(framework::Invocation& call) {
  auto& state = call.app.state<ConfigState>();
  prefs::DesktopPrefs shown = prefs_snapshot(state);
  const config::RuntimeConfig config = config_snapshot(state);
  if (config.launch_at_login) shown.launch_at_login = *config.launch_at_login;
  shown.managed = config.managed;
  shown.quick_chat_shortcut_error = windows::quickchat_shortcut_error();
  return prefs::desktop_prefs_to_json(shown);
}

Outcome prefs_set(framework::Invocation& call) {
  auto incoming = read_prefs_argument(call);
  if (!incoming) return bad_args(std::move(incoming.error()));
  const prefs::DesktopPrefs& wanted = *incoming;
  auto& state = call.app.state<ConfigState>();

  const config::RuntimeConfig config = config_snapshot(state);
  // Presence alone decides: even the stored server is refused while changing it is not allowed.
  if (wanted.server_url && !config.allow_server_change)
    return refuse(error_code::kNotAllowed, "Your organization doesn't allow changing the server.");

  const prefs::DesktopPrefs before = prefs_snapshot(state);
  const bool launch_managed = is_managed(config, "LaunchAtLogin");
  const bool channel_managed = is_managed(config, "UpdateChannel");
  prefs_update(state, [&](prefs::DesktopPrefs& live) {
    if (!launch_managed) live.launch_at_login = wanted.launch_at_login;
    live.close_to_tray = wanted.close_to_tray;
    if (!channel_managed) live.update_channel = wanted.update_channel;
    live.notifications_paused_until = wanted.notifications_paused_until;
    // Never lowered; touching the login switch counts as having been through the first run, even when
    // policy kept the switch where it was.
    live.first_run_done =
        wanted.first_run_done || live.first_run_done || wanted.launch_at_login != before.launch_at_login;
    live.theme = wanted.theme;
    live.server_url = wanted.server_url;
    if (wanted.notifications_opted_in) live.notifications_opted_in = wanted.notifications_opted_in;
  });
  const prefs::DesktopPrefs after = prefs_snapshot(state);

  if (before.launch_at_login != after.launch_at_login) startup::launch_at_login_apply(call.app);

  std::optional<CommandError> shortcut_refused;
  if (wanted.quick_chat_shortcut != before.quick_chat_shortcut) {
    set_shortcut(state, wanted.quick_chat_shortcut);
    if (auto registered = windows::quickchat_register_shortcut(call.app); !registered) {
      shortcut_refused = std::move(registered.error());
      set_shortcut(state, before.quick_chat_shortcut);
      // The old shortcut was released for the new one; take it back. Its outcome is the slot's to record.
      (void)windows::quickchat_register_shortcut(call.app);
    }
  }

  // Also when the shortcut was refused: the pause did change, and the tray must show it.
  if (before.notifications_paused_until != after.notifications_paused_until)
    tray::tray_request_refresh(call.app);

  if (shortcut_refused) return refuse(std::move(*shortcut_refused));
  return Answer(nullptr);
}

}  // namespace quorvel::commands
