#pragma once

// One browser page as a web view (used by chromium_desktop.cpp; the tests reach the page through it).

#include <cstddef>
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

// The longest console line passed on; the rest of a longer one is cut.
inline constexpr std::size_t kConsoleLineLimit = 4096;

// A page as a web view. Its browser page is built (and rebuilt, after the page or the browser died) by the
// desktop on a thread of its own: until then what the program asks of it is kept and applied once the page
// is there, so no call waits for the browser.
class ChromiumWebView final : public WebView, public std::enable_shared_from_this<ChromiumWebView> {
 public:
  ChromiumWebView(std::string label, nlohmann::json create_params,
                  std::optional<std::filesystem::path> screenshot_dir, ConsoleSink console);
  // Makes the page in `browser` (dropping the one it had) and sets up its session: the bridge, request
  // interception, the frames' auto-attach, the scripts, and the address it showed. Blocks on the browser;
  // never on the main thread.
  UiResult<void> build(std::shared_ptr<Browser> browser);
  // The page goes away: its handlers are dropped and its calls fail.
  void shut();
  bool is_shut() const;

  std::string target_id() const;
  std::string session() const;
  std::shared_ptr<Browser> browser() const;
  // Whether this page or one of its frames is the target.
  bool owns_target(const std::string& target_id) const;
  // A window this page opened shows up: true when the page's latest window request was allowed, which it
  // answers once.
  bool takes_popup();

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
  UiResult<void> set_up_session(const std::shared_ptr<Browser>& browser, const std::string& session,
                                bool top);
  void apply_settings();
  void on_event(const DevToolsMessage& event);
  void on_request_paused(const DevToolsMessage& event);
  void on_binding_called(const DevToolsMessage& event);
  void on_attached(const DevToolsMessage& event);
  void on_window_open(const DevToolsMessage& event);
  void on_navigation_requested(const DevToolsMessage& event);
  void on_frame_navigated(const DevToolsMessage& event);
  bool navigation_allowed(const std::string& url);
  void apply_permissions(const std::string& url);
  void capture_screenshot();
  void console(const std::string& line) const;

  const std::string label_;
  const nlohmann::json create_params_;
  const std::optional<std::filesystem::path> screenshot_dir_;
  const ConsoleSink console_;

  mutable std::mutex mutex_;
  std::shared_ptr<Browser> browser_;
  std::string target_id_;
  std::string session_;
  bool built_ = false;
  bool shut_ = false;
  std::set<std::string> sessions_;                               // the page's and its frames'
  std::set<std::string> frame_targets_;                          // its frames in processes of their own
  std::map<std::pair<std::string, int64_t>, Context> contexts_;  // by session and context id
  std::map<std::string, std::string> settings_scripts_;          // by session: the script's identifier
  std::vector<InitScript> init_scripts_;
  WebViewSettings settings_;
  std::string url_;
  std::string wanted_url_;  // what the page is to show when it is (re)built
  // A document the browser makes in place that the navigation handler allowed and the page is about to show.
  std::string decided_in_place_;
  double zoom_ = 1.0;
  // The answer to the page's latest request for a window, which the window it opens then takes.
  std::optional<NewWindowAnswer> popup_answer_;
  std::function<bool(const std::string&)> navigation_handler_;
  std::function<PermissionState(const PermissionRequest&)> permission_handler_;
  std::function<NewWindowAnswer(const NewWindowRequest&)> new_window_handler_;
  std::function<std::optional<ResourceResponse>(const ResourceRequest&)> resource_handler_;
  std::function<void(BridgeMessage, BridgeReplySink)> bridge_handler_;
};

}  // namespace quorvel::platform::chromium
