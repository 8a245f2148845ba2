#pragma once

// The effective service configuration of one run: built once at start-up from the built-in values, the
// administrator's policy and the user's server override, then only ever copied.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/config/policy.hpp"

namespace quorvel::config {

struct RuntimeConfig {
  std::string api_base_url;
  std::string ws_base_url;
  std::string web_base_url;
  std::string apps_url;
  std::string app_viewer_url;
  std::string sandbox_url;
  bool auto_update = true;
  std::string update_channel = "stable";
  std::optional<bool> launch_at_login;
  bool notifications_enabled = true;
  bool quick_chat_enabled = true;
  bool allow_server_change = false;
  bool drive_integration_disabled = false;
  // Names of the policy values applied, in the order applied.
  std::vector<std::string> managed;

  friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

// The built-in values, with the update channel the preferences carry.
RuntimeConfig runtime_config_builtin(std::string update_channel);

// Built-in values, then the policy keys in order, then the preferences' server override.
RuntimeConfig runtime_config_build(const PolicyKeys& keys, std::string_view prefs_update_channel,
                                   const std::optional<std::string>& prefs_server_url);

// The `runtime_config` command's answer: keys in their fixed order, launchAtLogin null when policy left it
// unset.
nlohmann::ordered_json runtime_config_to_json(const RuntimeConfig& config);

// The script every web view runs first: "globalThis.__QUORVEL_RUNTIME_CONFIG__ = Object.freeze({...});" with
// the addresses, allowServerChange and platform "desktop", members in byte order.
std::string runtime_config_script(const RuntimeConfig& config);

}  // namespace quorvel::config
