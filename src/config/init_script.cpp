/*
 * Prepares a window's settings before its web view loads. It adds the runtime-configuration
 * script, made from a snapshot of the configuration state, and copies the main window's extra
 * browser arguments when it has any. It also installs navigation and new-window callbacks that
 * parse the address and defer to the security module; an address that does not parse is refused by
 * both.
 */
#include "src/config/init_script.hpp"

#include "context/app_context.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/windows/security.hpp"

namespace quorvel::config {

framework::WindowSettings& config_init_script(const framework::App& app,
                                              framework::WindowSettings& settings) {
  // The script reflects the configuration at the moment the settings are prepared, not later
  // changes to the state.
  settings.init_scripts.push_back(
      platform::InitScript{runtime_config_script(config_snapshot(app.state<ConfigState>())), true});

  // Every web view starts the browser engine with the main window's arguments.
  if (auto args = context::main_window_settings().additional_browser_args) settings.browser_arguments = *args;

  // The callbacks capture the application by value, so they stay usable after this function
  // returns.
  settings.on_navigation = [app](const std::string& url) {
    auto parsed = base::Url::parse(url);
    return parsed && windows::security_navigation_policy(app, *parsed);
  };
  settings.on_new_window = [app](const platform::NewWindowRequest& request) {
    auto parsed = base::Url::parse(request.url);
    if (!parsed) return platform::NewWindowAnswer::deny;
    return windows::security_new_window_handler(app, *parsed, request.features);
  };
  return settings;
}

}  // namespace quorvel::config
