#pragma once

// Native windows, each hosting one web view, and the monitors they sit on.
//
// Rules that hold for every implementation:
// - Every method of NativeWindow, WebView and WindowSystem is called on the main thread (the framework's
// event
//   loop), except where a comment says otherwise. Handlers installed on a web view are called on the thread
//   that delivers the page's request; the framework moves the work it does for them to the main thread.
// - Positions and sizes of a live window are physical pixels; creation options are logical pixels, turned
// into
//   physical ones with the scale factor of the monitor the window lands on.
// - Every fallible operation answers a PlatformError; emulations can be told to fail any of them.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace quorvel::platform {

template <class T>
using UiResult = std::expected<T, PlatformError>;

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

enum class Theme { light, dark };

// The system backdrop material drawn behind a transparent window ("mica" follows the system theme; the dark
// and light kinds force one).
enum class WindowEffect : uint8_t {
  mica,
  mica_dark,
  mica_light,
  acrylic,
  blur,
  tabbed,
  tabbed_dark,
  tabbed_light
};

// RGBA, 8 bits a channel, rows from the top, alpha not premultiplied: width * height * 4 bytes.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  bool operator==(const Image&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // full bounds, physical pixels
  PhysicalSize size;
  PhysicalPosition work_position;  // without the taskbar
  PhysicalSize work_size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// What a native window and its web view are built from. Sizes and the position are logical pixels.
struct WindowOptions {
  std::string name;  // the framework's label; identifies the window in emulations and diagnostics
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;  // none: the platform places the window
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;  // take the focus when built visible; a later show never takes it
  bool resizable = true;
  bool maximizable = true;
  bool shadow = true;
  // The platform's own handling of files dropped on the window; off leaves drops to the page.
  bool drag_drop = true;
  std::optional<WindowEffect> effect;
  std::optional<double> corner_radius;    // of the effect, logical pixels; none: the system's
  std::optional<Color> background_color;  // of the window and of its web view
  std::optional<Theme> theme;
  bool zoom_hotkeys_enabled = false;
  std::string browser_arguments;  // extra arguments of the browser process
};

enum class NativeWindowEvent { close_requested, focused, unfocused };

// The permission kinds a page can ask for, numbered as the Windows web view numbers them.
enum class PermissionKind : uint32_t {
  unknown = 0,
  microphone = 1,
  camera = 2,
  geolocation = 3,
  notifications = 4,
  other_sensors = 5,
  clipboard_read = 6,
  multiple_automatic_downloads = 7,
  file_read_write = 8,
  autoplay = 9,
  local_fonts = 10,
  midi_system_exclusive = 11,
  window_management = 12,
};
enum class PermissionState { default_state = 0, allow = 1, deny = 2 };
// A permission request as the web view reads it: either field may fail to be read from the platform's
// request, and the read's error then stands in its place.
struct PermissionRequest {
  std::expected<PermissionKind, PlatformError> kind = PermissionKind::unknown;
  std::expected<std::string, PlatformError> uri;  // the requesting page
};

enum class NewWindowAnswer { deny, allow };
struct NewWindowRequest {
  std::string url;
  std::string features;  // the window.open features text, empty for a link
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ResourceRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
};
struct ResourceResponse {
  int status = 200;
  Headers headers;
  std::vector<uint8_t> body;
};

// One command call from a page. `origin` and `main_frame` are filled by the web view from the frame the call
// came from, never from anything the page sends.
struct BridgeMessage {
  std::string key;
  bool is_json = true;  // body is JSON text; otherwise raw bytes
  std::string body;
  Headers headers;
  std::string origin;
  bool main_frame = true;
};
// Answers a bridge message: `ok` with the result's JSON text, or not ok with the error's JSON text.
// Callable from any thread; the web view ignores every answer after the first.
using BridgeReplySink = std::function<void(bool ok, std::string json)>;

struct InitScript {
  std::string source;
  bool main_frame_only = false;
};

struct WebViewSettings {
  bool status_bar = true;
  bool default_context_menus = true;
  bool browser_accelerator_keys = true;
  bool pinch_zoom = true;
  bool operator==(const WebViewSettings&) const = default;
};

class WebView {
 public:
  virtual ~WebView() = default;

  virtual UiResult<WebViewSettings> settings() const = 0;
  virtual UiResult<void> set_status_bar_enabled(bool on) = 0;
  virtual UiResult<void> set_default_context_menus_enabled(bool on) = 0;
  virtual UiResult<void> set_browser_accelerator_keys_enabled(bool on) = 0;
  virtual UiResult<void> set_pinch_zoom_enabled(bool on) = 0;

  // Runs `script` at the start of every document loaded after this call (and of its frames unless
  // main_frame_only).
  virtual UiResult<void> add_init_script(InitScript script) = 0;
  // Starts a navigation of the top document; the navigation handler may cancel it.
  virtual UiResult<void> navigate(const std::string& url) = 0;
  // The URL of the top document, empty before the first navigation.
  virtual std::string url() const = 0;
  virtual UiResult<void> set_zoom(double factor) = 0;
  virtual UiResult<double> zoom() const = 0;
  // Delivers an event to the page: `payload_json` is handed to the page's listeners as data, never run.
  virtual UiResult<void> send_event(const std::string& event, const std::string& payload_json) = 0;

  // Handlers. Each replaces the one installed before; an empty function removes it.
  // Navigation of the top document: true lets it happen. Without a handler every navigation happens.
  virtual void set_navigation_handler(std::function<bool(const std::string& url)> handler) = 0;
  // Without a handler, or when the handler answers default_state, a request keeps the platform's default
  // state (the user would be asked).
  virtual UiResult<void> set_permission_handler(
      std::function<PermissionState(const PermissionRequest&)> handler) = 0;
  // Without a handler every new window is denied.
  virtual void set_new_window_handler(std::function<NewWindowAnswer(const NewWindowRequest&)> handler) = 0;
  // Answers the page's requests; nullopt lets the request go to the network.
  virtual void set_resource_handler(
      std::function<std::optional<ResourceResponse>(const ResourceRequest&)> handler) = 0;
  virtual void set_bridge_handler(std::function<void(BridgeMessage, BridgeReplySink)> handler) = 0;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual WebView& webview() = 0;

  // Makes the window visible without activating it: the focus stays where it was until focus().
  virtual UiResult<void> show() = 0;
  virtual UiResult<void> hide() = 0;
  virtual UiResult<void> minimize() = 0;
  virtual UiResult<void> unminimize() = 0;
  virtual UiResult<void> focus() = 0;
  // Asks the window to close as its close button would: the window raises a close request through its event
  // sink (and closes only if its owner then destroys it).
  virtual UiResult<void> request_close() = 0;
  // Tears the window down at once; raises no close request. The object stays valid but inert.
  virtual UiResult<void> destroy() = 0;

  virtual UiResult<bool> is_visible() const = 0;
  virtual UiResult<bool> is_focused() const = 0;
  virtual UiResult<bool> is_minimized() const = 0;
  virtual UiResult<std::string> title() const = 0;
  virtual UiResult<void> set_title(const std::string& title) = 0;
  virtual UiResult<PhysicalPosition> outer_position() const = 0;
  virtual UiResult<void> set_outer_position(PhysicalPosition position) = 0;
  virtual UiResult<PhysicalSize> inner_size() const = 0;
  virtual UiResult<PhysicalSize> outer_size() const = 0;
  // Clamped to the minimum and maximum inner size the window was built with.
  virtual UiResult<void> set_inner_size(PhysicalSize size) = 0;
  virtual UiResult<double> scale_factor() const = 0;
  // The monitor holding most of the window; nullopt when it is on none.
  virtual UiResult<std::optional<Monitor>> current_monitor() const = 0;
  // The badge over the window's taskbar button; nullopt removes it.
  virtual UiResult<void> set_overlay_icon(std::optional<Image> icon) = 0;
};

// Receives the events the user or the system raises on a window (a click on the close button, focus moving),
// on the main thread, possibly from inside a method of that or another window.
using WindowEventSink = std::function<void(NativeWindowEvent)>;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  virtual UiResult<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options,
                                                                WindowEventSink sink) = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  // The monitor whose full bounds contain the point; nullopt when none does.
  virtual std::optional<Monitor> monitor_from_point(PhysicalPosition point) const = 0;
  virtual UiResult<PhysicalPosition> cursor_position() const = 0;
};

}  // namespace quorvel::platform
