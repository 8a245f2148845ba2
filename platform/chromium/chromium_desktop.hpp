#pragma once

// Windows whose web views are pages of one Chromium process, driven over the DevTools protocol.
//
// Each native window is a browser window (a headless one where there is no display) showing one page. The
// page's requests are paused by the browser and answered here: the web view's resource handler serves the
// application's own origin, the navigation handler decides on every document of the top frame, and
// everything else goes on to the network. The command bridge is a binding the browser adds to every frame;
// the frame a call came from, and so its origin, is the execution context the browser names for it.
//
// No window call waits for the browser: the windows keep their state here and send it on with a short
// deadline, and pages are built on a thread of the desktop's own. A page whose renderer crashed is built
// again at the address it showed; a browser that ended (or stopped answering) is started again with every
// window's page, a few times a minute at most, after which the program ends.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  // How long a window waits for the browser to take its state before counting it as a time-out.
  std::chrono::milliseconds window_deadline{5000};
  // Called when the browser keeps ending and is not started again; none: the program ends with the reason.
  std::function<void(const std::string& reason)> on_browser_lost;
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

  // The browser now running.
  std::shared_ptr<Browser> browser() const;
  // The page of the live window with this name, or null: what tests drive the page through.
  std::shared_ptr<ChromiumWebView> page(std::string_view name) const;

 private:
  ChromiumDesktop() = default;
  UiResult<void> adopt(std::shared_ptr<Browser> browser);
  void on_browser_event(const DevToolsMessage& event);
  void on_browser_closed(const std::shared_ptr<Browser>& browser, const std::string& reason);
  void restart(const std::string& reason);
  void build_page(const std::shared_ptr<ChromiumWebView>& page);
  std::vector<std::shared_ptr<ChromiumWebView>> live_pages() const;
  void schedule(std::function<void()> job);
  void builder_loop();

  ChromiumOptions options_;
  mutable std::mutex mutex_;
  std::shared_ptr<Browser> browser_;
  std::map<std::string, std::weak_ptr<ChromiumWebView>, std::less<>> pages_;
  std::vector<std::chrono::steady_clock::time_point> restarts_;
  std::deque<std::function<void()>> jobs_;
  std::condition_variable jobs_changed_;
  bool stopping_ = false;
  std::thread builder_;
};

// The options the program starts its browser with: a profile folder under `local_app_data`, headless when
// there is no display, the hosts it may look up, and the screenshot folder QUORVEL_SCREENSHOT_DIR names.
ChromiumOptions chromium_options_for(const std::filesystem::path& local_app_data,
                                     std::vector<std::string> allowed_hosts = {});

}  // namespace quorvel::platform::chromium
