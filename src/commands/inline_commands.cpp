/*
 * Main-thread bodies of the commands that need no task: most read their arguments, call one module
 * function, and map its failure to a refusal and its success to null or JSON. The three
 * secure-storage commands share one parser for their key argument. updater_restart is the one body
 * that answers the call itself rather than returning an Outcome, because on success it must not
 * answer at all.
 */
#include "src/commands/inline_commands.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "framework/args.hpp"
#include "src/auth/sign_in.hpp"
#include "src/drive/drive_state.hpp"
#include "src/menu/actions.hpp"
#include "src/menu/app_menu.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/startup/prefs_effects.hpp"
#include "src/tray/badge.hpp"
#include "src/updater/install.hpp"
#include "src/updater/updater_state.hpp"
#include "src/windows/quickchat.hpp"

namespace quorvel::commands {

Outcome app_menu_popup(framework::Invocation& call) {
  // The calling window is checked before x and y, so a call from no window fails on that even when
  // the coordinates are bad.
  auto window = call.window();
  if (!window) return bad_args(window.error());
  auto x = framework::args::f64(call, "x");
  if (!x) return bad_args(x.error());
  auto y = framework::args::f64(call, "y");
  if (!y) return bad_args(y.error());
  if (auto shown = menu::app_menu_popup(call.app, *window, *x, *y); !shown)
    return refuse(std::move(shown.error()));
  return Answer(nullptr);
}

Outcome auth_cancel_sign_in(framework::Invocation& call) {
  quorvel::auth_cancel_sign_in(auth_state(call.app));
  return Answer(nullptr);
}

Outcome badge_set(framework::Invocation& call) {
  auto count = framework::args::u32(call, "count");
  if (!count) return bad_args(count.error());
  tray::badge_set_count(call.app, *count);
  return Answer(nullptr);
}

Outcome menu_invoke(framework::Invocation& call) {
  // The menu's other items (quitting, signing out, the tray's) stay out of the page's reach.
  static constexpr std::string_view kReachable[] = {"file.newWindow", "file.closeWindow", "view.zoomIn",
                                                    "view.zoomOut", "view.zoomReset"};
  auto id = framework::args::text(call, "id");
  if (!id) return bad_args(id.error());
  // An id outside the list is dropped without error: the page still gets null.
  if (std::find(std::begin(kReachable), std::end(kReachable), *id) != std::end(kReachable))
    menu::menu_handle_event(call.app, *id);
  return Answer(nullptr);
}

Outcome quickchat_hide(framework::Invocation& call) {
  windows::quickchat_hide_window(call.app);
  return Answer(nullptr);
}

Outcome platform_os(framework::Invocation&) {
  return Answer("windows");
}

Outcome runtime_config(framework::Invocation& call) {
  return config::runtime_config_to_json(config_snapshot(call.app.state<ConfigState>()));
}

Outcome drive_status(framework::Invocation& call) {
  return drive::drive_status_to_json(drive::drive_status_snapshot(call.app.state<drive::DriveStateHolder>()));
}

std::expected<SecureKey, std::string> command_arg_secure_key(const framework::Invocation& call) {
  auto value = framework::args::value(call, "key");
  if (!value) return std::unexpected(value.error());
  // The argument is taken as raw JSON and handed to secure_key_from_json, which decides which
  // spellings name an entry.
  auto key = secure_key_from_json(**value);
  // A parse failure is wrapped in the framework's invalid-args text, so the page sees it like any
  // other unreadable argument.
  if (!key) return std::unexpected(framework::args::invalid_args("key", call.key, key.error()));
  return *key;
}

Outcome secure_get(framework::Invocation& call) {
  auto key = command_arg_secure_key(call);
  if (!key) return bad_args(key.error());
  auto stored = quorvel::secure_get(credential_scope(call.app), *key);
  if (!stored) return refuse(std::move(stored.error()));
  // The stored value is answered as is, null included for an entry never written.
  return Answer(*stored);
}

Outcome secure_set(framework::Invocation& call) {
  auto key = command_arg_secure_key(call);
  if (!key) return bad_args(key.error());
  auto value = framework::args::text(call, "value");
  if (!value) return bad_args(value.error());
  auto written = quorvel::secure_set(credential_scope(call.app), *key, *value);
  if (!written) return refuse(std::move(written.error()));
  return Answer(nullptr);
}

Outcome secure_delete(framework::Invocation& call) {
  auto key = command_arg_secure_key(call);
  if (!key) return bad_args(key.error());
  // The delete's outcome is not looked at, so this always answers null once the key reads.
  quorvel::secure_delete(credential_scope(call.app), *key);
  return Answer(nullptr);
}

void updater_restart(framework::Invocation& call) {
  // Only a look: the installer takes the update out of the slot itself.
  const bool waiting = call.app.state<updater::UpdaterState>().pending.lock()->has_value();
  if (!waiting) {
    // Answered before anything is saved or installed, so a call with no update waiting changes
    // nothing.
    answer(call, refuse(error_code::kNoUpdate, "There's no update ready yet."));
    return;
  }
  // Saved before the install is tried, so the preferences are written even when the install then
  // fails.
  startup::config_save_prefs_with_popouts(call.app);
  if (updater::updater_install_pending(call.app)) {
    // Nothing to answer: the process starts again as the new version, and the page goes with the old one.
    call.app.restart();
    return;
  }
  // Reported as a failure, never as the null of success: the old version keeps running.
  answer(call, refuse(error_code::kInternal, "The update couldn't be installed. Try again."));
}

}  // namespace quorvel::commands
