/*
 * Builds one run's RuntimeConfig from the built-in addresses, the policy keys and the preferences'
 * server override, and turns it into the JSON answer and the web views' start-up script. Every
 * policy value that is applied adds its name to managed, in the order applied. Address values are
 * trimmed, stripped of trailing slashes and dropped when they are written as a URL that names no
 * host. The event-stream address is derived from the API address when policy or the override gives
 * only the latter.
 */
#include "src/config/runtime_config.hpp"

#include <array>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "build_settings.hpp"

namespace quorvel::config {

namespace {

// A scheme is a letter followed by letters, digits, "+", "-" or "."; empty text is not one.
bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Counts every control character and the space as blank.
bool is_url_blank(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

// The host an address spells between "://" and its path, without user info and port, judged on the text
// alone: an address can name a host without being a valid URL (an unexpanded "%USERDOMAIN%" in it).
std::string_view written_host(std::string_view after_scheme) {
  while (!after_scheme.empty() && is_url_blank(after_scheme.front())) after_scheme.remove_prefix(1);
  while (!after_scheme.empty() && is_url_blank(after_scheme.back())) after_scheme.remove_suffix(1);
  // The authority ends at the first "/", "?", "#" or backslash.
  std::string_view authority = after_scheme.substr(0, after_scheme.find_first_of("/?#\\"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed host keeps its brackets; without a closing "]" find gives npos, npos + 1 wraps to
  // 0, and the host comes out empty.
  if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

// An address written as a URL must name a host: "https://", "https://?x", "https://@" or "https://:443"
// would send every call nowhere. Any other text is kept as it was given, a URL that does not parse included.
bool names_no_host(std::string_view address) {
  if (address.empty()) return true;
  // A bare scheme with its colon, such as "https:", names no host.
  if (address.back() == ':' && is_scheme(address.substr(0, address.size() - 1))) return true;
  auto separator = address.find("://");
  // Text without "://", or with no valid scheme before it, is kept unjudged.
  if (separator == std::string_view::npos || !is_scheme(address.substr(0, separator))) return false;
  if (auto url = base::Url::parse(address)) return url->host().empty();
  return written_host(address.substr(separator + 3)).empty();
}

std::string_view without_final_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The event-stream address that goes with an API address: https becomes wss, http becomes ws.
std::string websocket_address_for(std::string_view api) {
  if (base::starts_with_ascii_ci(api, "https://")) return "wss://" + std::string(api.substr(8));
  if (base::starts_with_ascii_ci(api, "http://")) return "ws://" + std::string(api.substr(7));
  return std::string(api);
}

void apply_addresses(const PolicyKeys& keys, RuntimeConfig& config) {
  const std::array<std::pair<const char*, std::string RuntimeConfig::*>, 6> addresses{{
      {"ApiBaseUrl", &RuntimeConfig::api_base_url},
      {"WsBaseUrl", &RuntimeConfig::ws_base_url},
      {"WebBaseUrl", &RuntimeConfig::web_base_url},
      {"AppsBaseUrl", &RuntimeConfig::apps_url},
      {"AppViewerUrl", &RuntimeConfig::app_viewer_url},
      {"SandboxUrl", &RuntimeConfig::sandbox_url},
  }};
  // These flags record that a value was present, before its host is checked, so a present but
  // rejected ApiBaseUrl still counts.
  bool api_present = false;
  bool ws_present = false;
  for (const auto& [name, field] : addresses) {
    auto value = policy_read_string(keys, name);
    if (!value) continue;
    if (field == &RuntimeConfig::api_base_url) api_present = true;
    if (field == &RuntimeConfig::ws_base_url) ws_present = true;
    std::string_view address = without_final_slashes(base::trim_unicode_whitespace(*value));
    // A rejected address changes neither its field nor managed.
    if (names_no_host(address)) continue;
    config.*field = std::string(address);
    config.managed.emplace_back(name);
  }
  // Derived even when the policy's API address itself was unusable, as administrators' tools have relied on.
  if (api_present && !ws_present) config.ws_base_url = websocket_address_for(config.api_base_url);
}

void apply_switch(const PolicyKeys& keys, const char* name, RuntimeConfig& config,
                  bool RuntimeConfig::*field) {
  // Only a value that decides is applied and listed in managed.
  if (auto value = policy_read_bool(keys, name)) {
    config.*field = *value;
    config.managed.emplace_back(name);
  }
}

}  // namespace

RuntimeConfig runtime_config_builtin(std::string update_channel) {
  RuntimeConfig config;
  config.api_base_url = build::kApiBaseUrl;
  config.ws_base_url = build::kWsBaseUrl;
  config.web_base_url = build::kWebBaseUrl;
  config.apps_url = build::kAppsUrl;
  config.app_viewer_url = build::kAppViewerUrl;
  config.sandbox_url = build::kSandboxUrl;
  config.update_channel = std::move(update_channel);
  return config;
}

RuntimeConfig runtime_config_build(const PolicyKeys& keys, std::string_view prefs_update_channel,
                                   const std::optional<std::string>& prefs_server_url) {
  // The update channel starts from the preferences and is replaced only by a policy value that is
  // exactly "beta" or "stable", with case and spacing as written.
  RuntimeConfig config = runtime_config_builtin(std::string(prefs_update_channel));
  apply_addresses(keys, config);
  apply_switch(keys, "AutoUpdate", config, &RuntimeConfig::auto_update);
  if (auto channel = policy_read_string(keys, "UpdateChannel");
      channel && (*channel == "beta" || *channel == "stable")) {
    config.update_channel = *channel;
    config.managed.emplace_back("UpdateChannel");
  }
  // launch_at_login stays empty unless policy decides it, which runtime_config_to_json shows as
  // null.
  if (auto launch = policy_read_bool(keys, "LaunchAtLogin")) {
    config.launch_at_login = *launch;
    config.managed.emplace_back("LaunchAtLogin");
  }
  apply_switch(keys, "NotificationsEnabled", config, &RuntimeConfig::notifications_enabled);
  apply_switch(keys, "QuickChatEnabled", config, &RuntimeConfig::quick_chat_enabled);
  apply_switch(keys, "AllowServerChange", config, &RuntimeConfig::allow_server_change);
  apply_switch(keys, "DisableDriveIntegration", config, &RuntimeConfig::drive_integration_disabled);

  if (config.allow_server_change && prefs_server_url && prefs_server_url->size() >= 8 &&
      prefs_server_url->starts_with("https://")) {
    std::string_view server = without_final_slashes(*prefs_server_url);
    if (!names_no_host(server)) {
      // The override replaces any API and event-stream addresses set by policy, and it is not
      // listed in managed.
      config.api_base_url = std::string(server);
      config.ws_base_url = websocket_address_for(server);
    }
  }
  return config;
}

nlohmann::ordered_json runtime_config_to_json(const RuntimeConfig& config) {
  // ordered_json keeps insertion order, which gives the answer its fixed key order.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["apiBaseUrl"] = config.api_base_url;
  out["wsBaseUrl"] = config.ws_base_url;
  out["webBaseUrl"] = config.web_base_url;
  out["appsUrl"] = config.apps_url;
  out["appViewerUrl"] = config.app_viewer_url;
  out["sandboxUrl"] = config.sandbox_url;
  out["autoUpdate"] = config.auto_update;
  out["updateChannel"] = config.update_channel;
  out["launchAtLogin"] = base::json_or_null(config.launch_at_login);
  out["notificationsEnabled"] = config.notifications_enabled;
  out["quickChatEnabled"] = config.quick_chat_enabled;
  out["allowServerChange"] = config.allow_server_change;
  out["driveIntegrationDisabled"] = config.drive_integration_disabled;
  out["managed"] = config.managed;
  return out;
}

std::string runtime_config_script(const RuntimeConfig& config) {
  // nlohmann::json keeps its members in byte order and escapes only what JSON requires.
  nlohmann::json members = {
      {"allowServerChange", config.allow_server_change},
      {"apiBaseUrl", config.api_base_url},
      {"appViewerUrl", config.app_viewer_url},
      {"appsUrl", config.apps_url},
      {"platform", "desktop"},
      {"sandboxUrl", config.sandbox_url},
      {"webBaseUrl", config.web_base_url},
      {"wsBaseUrl", config.ws_base_url},
  };
  // dump(-1) writes compact JSON, and the replace handler puts U+FFFD in place of invalid UTF-8
  // rather than throwing.
  return "globalThis.__QUORVEL_RUNTIME_CONFIG__ = Object.freeze(" +
         members.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace quorvel::config
