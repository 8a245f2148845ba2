/*
 * Decides what the shell's web views may load and do. security_is_app_origin is the one test of
 * the application's own pages, and both the navigation policy and the permission handler rely on
 * it. Any other navigation either goes to the user's browser or is refused and logged, and every
 * new-window request is refused. Hardening a web view switches browser features off and installs
 * the permission handler.
 */
#include "src/windows/security.hpp"

#include "base/log.hpp"
#include "src/security/external.hpp"

namespace quorvel::windows {

namespace {

constexpr std::string_view kLog = "quorvel_desktop_lib::security";
// The special-use name that always means this computer.
constexpr std::string_view kLoopbackHost = "localhost";
constexpr std::string_view kAppInternalScheme = "quorvel-app";

std::string asset_host() {
  return std::string(framework::kAssetScheme) + "." + std::string(kLoopbackHost);
}

}  // namespace

bool security_is_app_origin(const base::Url& url) {
  const std::string& scheme = url.scheme();
  // Only the exact text "about:blank" passes; any other about: address is refused here, before the
  // port and host checks.
  if (scheme == "about") return url.text() == "about:blank";
  // Any explicit port makes the address foreign, so the asset host over http with a port is
  // refused even though its host matches.
  if (url.port()) return false;
  if (scheme == framework::kAssetScheme) return url.host() == kLoopbackHost;
  // Over http or https the host must be the asset scheme joined to the loopback name by a dot, as
  // asset_host builds it.
  if (scheme == "http" || scheme == "https") return url.host() == asset_host();
  return false;
}

platform::PermissionState security_permission_handler(const platform::PermissionRequest& request) {
  // A request that cannot be read is no request to decide: the platform's default stands.
  if (!request.kind || !request.uri) return platform::PermissionState::default_state;
  auto url = base::Url::parse(*request.uri);
  // A readable kind with an address that does not parse is denied rather than left to the
  // platform.
  if (!url) return platform::PermissionState::deny;
  const bool wanted = *request.kind == platform::PermissionKind::microphone ||
                      *request.kind == platform::PermissionKind::clipboard_read;
  // Both conditions must hold: a microphone request from an outside page is denied, and so is any
  // other kind from the application.
  return wanted && security_is_app_origin(*url) ? platform::PermissionState::allow
                                                : platform::PermissionState::deny;
}

bool security_navigation_policy(const framework::App& app, const base::Url& url) {
  if (security_is_app_origin(url)) return true;
  if (url.scheme() == kAppInternalScheme && url.host() == kLoopbackHost) return true;
  // App origins and the internal scheme are decided first, so only other addresses reach the
  // external test.
  if (security::url_is_external(url)) {
    // Every outside page, the service's own included, belongs in the user's browser.
    (void)security::open_in_browser(app, url.text());
    return false;
  }
  log::warn(kLog, "blocked navigation to a {} URL", url.scheme());
  return false;
}

platform::NewWindowAnswer security_new_window_handler(const framework::App& app, const base::Url& url,
                                                      const std::string& features) {
  (void)features;
  // The browser's outcome is ignored; the answer stays deny either way.
  if (security::url_is_external(url)) (void)security::open_in_browser(app, url.text());
  return platform::NewWindowAnswer::deny;
}

void security_harden_closure(platform::WebView& webview) {
  // Each setting is worth having on its own, so one refusal does not stop the others.
  if (webview.settings()) {
    (void)webview.set_status_bar_enabled(false);
    (void)webview.set_pinch_zoom_enabled(false);
    (void)webview.set_default_context_menus_enabled(false);
    (void)webview.set_browser_accelerator_keys_enabled(false);
  }
  // The handler is installed even when settings() gives nothing.
  if (auto installed = webview.set_permission_handler(security_permission_handler); !installed) {
    log::warn(kLog, "couldn't install the WebView2 permission handler: {}", installed.error().message);
  }
}

void security_harden_webview(const framework::Window& window) {
  auto done = window.with_webview([](platform::WebView& webview) { security_harden_closure(webview); });
  if (!done) log::warn(kLog, "couldn't harden the webview: {}", done.error().message);
}

}  // namespace quorvel::windows
