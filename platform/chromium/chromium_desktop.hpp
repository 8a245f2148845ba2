#pragma once

// Windows whose web views are pages of one Chromium process, driven over the DevTools protocol.
//
// Each native window is a browser window (a headless one where there is no display) showing one page. The
// page's requests are paused by the browser and answered here: the web view's resource handler serves the
// application's own origin, the navigation handler decides on every document of the top frame, and
// everything else goes on to the network. The command bridge is a binding the browser adds to every frame;
// the frame a call came from, and so its origin, is the execution context the browser names for it.
//
// When the browser dies, every page call fails with the browser's reason, pending bridge calls get no
// answer from a page that is gone, and the windows stay valid but inert.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/chromium/browser.hpp"
#include "platform/chromium/chromium_webview.hpp"
#include "platform/webview.hpp"

namespace quorvel::platform::chromium {

struct ChromiumOptions {
  BrowserOptions browser;
  // When set, every window's page is captured (PNG, named after the window) here each time it has loaded.
  std::optional<std::filesystem::path> screenshot_dir;
  // Receives what the pages write to their console and what the browser reports about them (a refused
  // script, a failed load); none: the program's log. Event thread.
  ConsoleSink console;
};

class ChromiumDesktop final : public WindowSystem {
 public:
  static std::expected<std::unique_ptr<ChromiumDesktop>, PlatformError> create(ChromiumOptions options);
  ~ChromiumDesktop() override;

  UiResult<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options,
                                                        WindowEventSink sink) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> monitor_from_point(PhysicalPosition point) const override;
  UiResult<PhysicalPosition> cursor_position() const override;

  Browser& browser() { return *browser_; }
  // The page of the live window with this name, or null: what tests drive the page through.
  std::shared_ptr<ChromiumWebView> page(std::string_view name) const;

 private:
  ChromiumDesktop() = default;
  void on_browser_event(const DevToolsMessage& event);
  ChromiumOptions options_;
  std::shared_ptr<Browser> browser_;
  mutable std::mutex mutex_;
  std::map<std::string, std::weak_ptr<ChromiumWebView>, std::less<>> pages_;
};

// The options the program starts its browser with: a profile folder under `local_app_data`, headless when
// there is no display, and the screenshot folder QUORVEL_SCREENSHOT_DIR names.
ChromiumOptions chromium_options_for(const std::filesystem::path& local_app_data);

}  // namespace quorvel::platform::chromium
