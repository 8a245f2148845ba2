#pragma once

// The emulated desktop: windows with their web views, monitors and the mouse pointer, as recorded state.
// A test (or the demo) plays the user and the page through the test-facing methods: it closes a window as the
// user would, calls commands and listens to events as the page would, navigates, asks for permissions and new
// windows and fetches the application's assets.
//
// Failure switches (subject: the window's name, or the tray icon's id): "window.create", "window.show",
// "window.hide", "window.minimize", "window.unminimize", "window.focus", "window.close", "window.is_visible",
// "window.is_minimized", "window.is_focused", "window.title", "window.set_title", "window.outer_position",
// "window.set_position", "window.inner_size", "window.outer_size", "window.set_size", "window.scale_factor",
// "window.current_monitor", "window.set_overlay_icon", "cursor_position" (no subject), "webview.settings",
// "webview.status_bar", "webview.default_context_menus", "webview.browser_accelerator_keys",
// "webview.pinch_zoom", "webview.add_init_script", "webview.navigate", "webview.set_zoom", "webview.zoom",
// "webview.send_event", "webview.set_permission_handler", "webview.permission_kind" and
// "webview.permission_uri" (a request whose kind or address cannot be read); and those of the menus and tray
// (menu_tray.hpp).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/emulated/failure_switches.hpp"
#include "platform/webview.hpp"

namespace quorvel::platform::emulated {

// The answer to one command call of the page. Thread-safe.
class PageReply {
 public:
  bool ready() const;
  // Waits (real time) for the answer; false when it did not come in time.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool ok() const;
  std::string json() const;
  // How many times the host answered; a correct host answers exactly once.
  int answers() const;

  void deliver(bool ok, std::string json);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int answers_ = 0;
  bool ok_ = false;
  std::string json_;
};

struct PageEvent {
  std::string event;
  std::string payload_json;
};

// How the user clicked a link.
struct LinkClick {
  bool primary_button = true;
  bool target_blank = false;
  bool ctrl = false;
  bool shift = false;
  bool handled_by_page = false;
};

// An init script whose source contains this marker is the opener's link handler: the emulated page performs
// what that script does when a link is clicked.
inline constexpr std::string_view kOpenerLinkHandlerMarker = "quorvel:opener-link-handler";

class EmulatedDesktop;

// The web view of an emulated window; its page side is played by the test.
class EmulatedWebView final : public WebView {
 public:
  using FrameId = std::size_t;
  static constexpr FrameId kMainFrame = 0;

  EmulatedWebView(EmulatedDesktop& desktop, std::string name);

  // The name of the window the web view belongs to.
  const std::string& name() const { return name_; }

  // Host side (WebView).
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

  // Page side: any thread.
  // Calls a command with a JSON argument text from a frame (the main frame unless told otherwise).
  std::shared_ptr<PageReply> call(const std::string& key, const std::string& json_args = "{}",
                                  FrameId frame = kMainFrame);
  // Calls a command with a raw byte body and request headers.
  std::shared_ptr<PageReply> call_raw(const std::string& key, std::string bytes, Headers headers = {},
                                      FrameId frame = kMainFrame);
  // Listens to an event through the bridge ("plugin:event|listen"); once the host agrees, every delivery of
  // the event in this document is recorded and handed to `callback`.
  std::shared_ptr<PageReply> listen(const std::string& event,
                                    std::function<void(const std::string& payload_json)> callback = {});
  // Sends an event to the host ("plugin:event|emit").
  std::shared_ptr<PageReply> emit(const std::string& event, const std::string& payload_json = "null");
  // Events delivered to this document's listeners, in order (all, or those of one name).
  std::vector<PageEvent> events() const;
  std::vector<std::string> event_payloads(std::string_view event) const;
  // Waits (real time) until `count` deliveries of `event` were recorded in this document.
  bool wait_for_event(std::string_view event, std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // A navigation the page starts itself (a link, a script). True when it happened.
  bool navigate_from_page(const std::string& url);
  PermissionState request_permission(PermissionKind kind, std::optional<std::string> uri = std::nullopt);
  NewWindowAnswer open_window(const std::string& url, const std::string& features = {});
  std::optional<ResourceResponse> fetch(const std::string& url);
  // Adds a child frame showing `url` to the current document.
  FrameId add_frame(const std::string& url);
  // Scripts that ran at the start of the current document of a frame, in order.
  std::vector<std::string> scripts_run(FrameId frame = kMainFrame) const;
  // A click on a link. When the opener's link handler runs in the page, it takes every primary-button click
  // the page left alone on an http, https, mailto or tel link: the click's default is cancelled and the URL
  // goes to "plugin:opener|open_url", whose reply is returned. Any other click does what a browser does.
  std::shared_ptr<PageReply> click_link(const std::string& url, LinkClick click = {});
  // Counts of host documents loaded so far (navigations that happened).
  int documents_loaded() const;

 private:
  struct Frame {
    std::string url;
    std::vector<std::string> scripts_run;
  };
  std::optional<PlatformError> fault(std::string_view op) const;
  void load_document(const std::string& url);
  std::shared_ptr<PageReply> send(BridgeMessage message, FrameId frame,
                                  std::function<void(bool ok)> on_answer = {});
  // The window went away: the page's calls fail from now on.
  void shut();
  friend class EmulatedNativeWindow;

  EmulatedDesktop& desktop_;
  const std::string name_;
  mutable std::mutex mutex_;
  mutable std::condition_variable events_changed_;
  bool shut_ = false;
  WebViewSettings settings_;
  std::vector<InitScript> init_scripts_;
  std::vector<Frame> frames_{Frame{}};
  double zoom_ = 1.0;
  int documents_ = 0;
  std::map<std::string, std::vector<std::function<void(const std::string&)>>, std::less<>> listeners_;
  std::vector<PageEvent> events_;
  std::function<bool(const std::string&)> navigation_handler_;
  std::function<PermissionState(const PermissionRequest&)> permission_handler_;
  std::function<NewWindowAnswer(const NewWindowRequest&)> new_window_handler_;
  std::function<std::optional<ResourceResponse>(const ResourceRequest&)> resource_handler_;
  std::function<void(BridgeMessage, BridgeReplySink)> bridge_handler_;
};

// The test-facing state of one emulated window. Shared between the platform's window object and the test, so
// a test may keep it after the window went away (it then reports destroyed()).
class EmulatedWindow {
 public:
  EmulatedWindow(EmulatedDesktop& desktop, WindowOptions options, WindowEventSink sink);

  const WindowOptions& options() const { return options_; }
  const std::string& name() const { return options_.name; }
  EmulatedWebView& page() { return webview_; }

  bool destroyed() const;
  bool visible() const;
  bool minimized() const;
  bool focused() const;
  std::string title() const;
  PhysicalPosition position() const;
  PhysicalSize size() const;
  std::optional<Image> overlay_icon() const;

  // The user clicks the window's close button: the window raises a close request.
  void user_close();
  // The user clicks into the window (it takes the focus), or into another program (it loses it).
  void user_focus();
  void user_unfocus();

 private:
  friend class EmulatedDesktop;
  friend class EmulatedNativeWindow;

  EmulatedDesktop& desktop_;
  const WindowOptions options_;
  EmulatedWebView webview_;
  mutable std::mutex mutex_;
  bool destroyed_ = false;
  bool visible_ = false;
  bool minimized_ = false;
  std::string title_;
  PhysicalPosition position_;
  PhysicalSize size_;
  std::optional<PhysicalSize> min_size_;
  std::optional<PhysicalSize> max_size_;
  std::optional<Image> overlay_;
  WindowEventSink sink_;
};

class EmulatedDesktop final : public WindowSystem {
 public:
  // One monitor of 1920 x 1080 at (0, 0), scale 1, with a 40-pixel taskbar at the bottom; the pointer at
  // (960, 540).
  EmulatedDesktop();
  ~EmulatedDesktop() override;

  FailureSwitches& failures() const { return failures_; }
  void set_monitors(std::vector<Monitor> monitors);
  // nullopt: reading the pointer fails.
  void set_cursor_position(std::optional<PhysicalPosition> position);

  // The live window with this name, or null.
  std::shared_ptr<EmulatedWindow> window(std::string_view name) const;
  std::vector<std::shared_ptr<EmulatedWindow>> windows() const;
  // The name of the window with the focus, empty when none has it.
  std::string focused() const;

  UiResult<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options,
                                                        WindowEventSink sink) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Monitor> monitor_from_point(PhysicalPosition point) const override;
  UiResult<PhysicalPosition> cursor_position() const override;

 private:
  friend class EmulatedWindow;
  friend class EmulatedNativeWindow;
  friend class EmulatedWebView;

  // Moves the focus to `window` (null: to another program), raising the events of both windows.
  void move_focus(const std::shared_ptr<EmulatedWindow>& window);
  void forget(const EmulatedWindow* window);
  double scale_at(PhysicalPosition position, PhysicalSize size) const;
  std::optional<Monitor> monitor_of(PhysicalPosition position, PhysicalSize size) const;

  mutable FailureSwitches failures_;
  mutable std::mutex mutex_;
  std::vector<Monitor> monitors_;
  std::optional<PhysicalPosition> cursor_;
  std::vector<std::shared_ptr<EmulatedWindow>> windows_;
  std::weak_ptr<EmulatedWindow> focused_;
  int placed_ = 0;
};

}  // namespace quorvel::platform::emulated
