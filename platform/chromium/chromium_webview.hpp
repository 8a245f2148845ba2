#pragma once

// One browser page as a web view (used by chromium_desktop.cpp; the tests reach the page through it).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/chromium/browser.hpp"
#include "platform/webview.hpp"

namespace quorvel::platform::chromium {

// Where a page's console lines go: the window's name and the line.
using ConsoleSink = std::function<void(const std::string& window, const std::string& text)>;

class ChromiumWebView final : public WebView, public std::enable_shared_from_this<ChromiumWebView> {
 public:
  ChromiumWebView(std::shared_ptr<Browser> browser, std::string label, std::string target_id,
                  std::optional<std::filesystem::path> screenshot_dir, ConsoleSink console);
  // Sets up the page's session: the bridge, request interception, the frames' auto-attach.
  UiResult<void> attach();
  // The page goes away: its handlers are dropped and its calls fail.
  void shut();

  const std::string& target_id() const { return target_id_; }
  const std::string& session() const { return session_; }
  // True (once) when the page opened a window at this address that the new-window handler refused.
  bool refuses_popup(const std::string& url);
  Browser& browser() { return *browser_; }

  UiResult<WebViewSettings> settings() const override;
  UiResult<void> set_status_bar_enabled(bool on) override;
  UiResult<void> set_default_context_menus_enabled(bool on) override;
  UiResult<void> set_browser_accelerator_keys_enabled(bool on) override;
  UiResult<void> set_pinch_zoom_enabled(bool on) override;
  UiResult<void> add_init_script(InitScript script) override;
  UiResult<void> navigate(const std::string& url) override;
  std::string url() const override;
  UiResult<void> set_zoom(double factor) override;
  UiResult<double> zoom() const override;
  UiResult<void> send_event(const std::string& event, const std::string& payload_json) override;
  void set_navigation_handler(std::function<bool(const std::string&)> handler) override;
  UiResult<void> set_permission_handler(
      std::function<PermissionState(const PermissionRequest&)> handler) override;
  void set_new_window_handler(std::function<NewWindowAnswer(const NewWindowRequest&)> handler) override;
  void set_resource_handler(
      std::function<std::optional<ResourceResponse>(const ResourceRequest&)> handler) override;
  void set_bridge_handler(std::function<void(BridgeMessage, BridgeReplySink)> handler) override;

 private:
  struct Context {
    std::string origin;
    std::string frame_id;
    bool is_default = false;
  };
  UiResult<void> alive() const;
  UiResult<void> set_up_session(const std::string& session, bool top);
  void on_event(const DevToolsMessage& event);
  void on_request_paused(const DevToolsMessage& event);
  void on_binding_called(const DevToolsMessage& event);
  void on_attached(const DevToolsMessage& event);
  void on_window_open(const DevToolsMessage& event);
  void apply_permissions(const std::string& url);
  void capture_screenshot();
  void console(const std::string& line) const;

  const std::shared_ptr<Browser> browser_;
  const std::string label_;
  const std::string target_id_;
  const std::optional<std::filesystem::path> screenshot_dir_;
  const ConsoleSink console_;
  std::string session_;

  mutable std::mutex mutex_;
  bool shut_ = false;
  std::set<std::string> sessions_;                               // the page's and its frames'
  std::map<std::pair<std::string, int64_t>, Context> contexts_;  // by session and context id
  std::vector<InitScript> init_scripts_;
  WebViewSettings settings_;
  std::string url_;
  double zoom_ = 1.0;
  // Addresses of windows the page opened and the new-window handler refused: the browser opens them all
  // the same, and each is closed as soon as it shows up.
  std::vector<std::string> refused_popups_;
  std::function<bool(const std::string&)> navigation_handler_;
  std::function<PermissionState(const PermissionRequest&)> permission_handler_;
  std::function<NewWindowAnswer(const NewWindowRequest&)> new_window_handler_;
  std::function<std::optional<ResourceResponse>(const ResourceRequest&)> resource_handler_;
  std::function<void(BridgeMessage, BridgeReplySink)> bridge_handler_;
};

}  // namespace quorvel::platform::chromium
