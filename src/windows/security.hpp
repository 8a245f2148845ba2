#pragma once

// The navigation and new-window policy of every shell window, and the hardening of each new web view.

#include <string>

#include "base/url.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"

namespace quorvel::windows {

// Whether a navigation of the top document to `url` may happen. Main thread.
bool security_navigation_policy(const framework::App& app, const base::Url& url);
// Always denies; links meant for the outside open in the browser instead. Main thread.
platform::NewWindowAnswer security_new_window_handler(const framework::App& app, const base::Url& url,
                                                      const std::string& features);

// Whether `url` shows the application's own assets: the asset scheme on the loopback name, the asset host
// over http or https, or exactly "about:blank". An explicit port is another origin (a local server), never
// the application. Any thread.
bool security_is_app_origin(const base::Url& url);

// Grants the microphone and clipboard reads to the application's own pages and denies everything else,
// always explicitly, so the user is never asked; a request whose kind or address cannot be read is left
// untouched (default_state). Any thread.
platform::PermissionState security_permission_handler(const platform::PermissionRequest& request);

// Switches off the browser features an application window must not have (status bar, pinch zoom, default
// context menus, browser accelerator keys) and installs the permission handler. Each failure is logged and
// the window stays usable. Any thread; the work runs on the main thread.
void security_harden_webview(const framework::Window& window);
// The same on a web view at hand. Main thread.
void security_harden_closure(platform::WebView& webview);

}  // namespace quorvel::windows
