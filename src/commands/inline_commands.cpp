#include "src/commands/inline_commands.hpp"

#include "framework/args.hpp"
#include "src/auth/state.hpp"
#include "src/drive/drive_state.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/startup/prefs_effects.hpp"
#include "src/updater/updater_state.hpp"

namespace quorvel::commands {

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
  auto key = secure_key_from_json(**value);
  if (!key) return std::unexpected(framework::args::invalid_args("key", call.key, key.error()));
  return *key;
}

Outcome secure_get(framework::Invocation& call) {
  auto key = command_arg_secure_key(call);
  if (!key) return bad_args(key.error());
  auto stored = quorvel::secure_get(credential_scope(call.app), *key);
  if (!stored) return refuse(std::move(stored.error()));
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
  quorvel::secure_delete(credential_scope(call.app), *key);
  return Answer(nullptr);
}

void updater_restart(framework::Invocation& call) {
  // Only a look: the installer takes the update out of the slot itself.
  const bool waiting = call.app.state<updater::UpdaterState>().pending.lock()->has_value();
  if (!waiting) {
    answer(call, refuse(error_code::kNoUpdate, "There's no update ready yet."));
    return;
  }
  startup::config_save_prefs_with_popouts(call.app);
  // This build has no installer for a downloaded update yet, so a waiting update cannot be installed. A
  // failed install must never look like success: the page is told, and the old version keeps running.
  answer(call, refuse(error_code::kInternal, "The update couldn't be installed. Try again."));
}

}  // namespace quorvel::commands
