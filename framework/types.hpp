#pragma once

// Values the program and the framework exchange: window settings, events, window and run events, the
// application's configuration.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/menu_tray.hpp"
#include "platform/webview.hpp"

namespace quorvel::framework {

using Json = nlohmann::json;

using platform::Color;
using platform::Headers;
using platform::Image;
using platform::LogicalPosition;
using platform::LogicalSize;
using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::Theme;

// The scheme under which the application's own assets are served, and the origin pages see for them: a host
// made of the scheme's name under the loopback name, as the Windows web view exposes custom schemes.
inline constexpr std::string_view kAssetScheme = "webui";
inline constexpr std::string_view kAppOrigin = "http://webui.localhost";

// What a window is built from. Sizes and the position are logical pixels.
struct WindowSettings {
  std::string label;
  std::string title;
  // A route of the application's assets ("/", "desktop/quick-chat") or an absolute URL.
  std::string url = "/";
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  std::optional<LogicalPosition> position;  // none: the platform places the window
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool shadow = true;
  bool drag_drop = true;  // the platform's own handling of files dropped on the window
  std::optional<platform::WindowEffect> effect;
  std::optional<double> corner_radius;  // of the effect; none: the system's
  std::optional<Color> background_color;
  std::optional<Theme> theme;
  bool zoom_hotkeys_enabled = false;
  std::string browser_arguments;
  // Scripts run at the start of every document of the window, after the framework's own.
  std::vector<platform::InitScript> init_scripts;
  // Called on the main thread before each navigation of the top document; false cancels it. None: allowed.
  std::function<bool(const std::string& url)> on_navigation;
  // Called on the main thread when the page asks for a new window. None: denied.
  std::function<platform::NewWindowAnswer(const platform::NewWindowRequest&)> on_new_window;
};

// An event on its way to listeners. `source` is the label of the window whose page sent it; none when the
// program's own code sent it.
struct Event {
  std::string name;
  Json payload;
  std::optional<std::string> source;
  // The payload's text as written: by the sending page (every member kept, for readers that must refuse a
  // repeated key), or by the program when the members keep their order. None: payload.dump() is the text.
  std::optional<std::string> payload_text = std::nullopt;
};
using EventHandler = std::function<void(const Event&)>;
using ListenerId = uint64_t;

class WindowEvent {
 public:
  enum class Kind { close_requested, destroyed, focused };

  static WindowEvent close_requested() { return WindowEvent(Kind::close_requested, false); }
  static WindowEvent destroyed() { return WindowEvent(Kind::destroyed, false); }
  static WindowEvent focus_changed(bool focused) { return WindowEvent(Kind::focused, focused); }

  Kind kind() const { return kind_; }
  // For focus events: whether the window gained the focus.
  bool focused() const { return focused_; }
  // For close requests: keeps the window open.
  void prevent_close() const { *prevented_ = true; }
  bool close_prevented() const { return *prevented_; }

 private:
  WindowEvent(Kind kind, bool focused)
      : kind_(kind), focused_(focused), prevented_(std::make_shared<bool>(false)) {}
  Kind kind_;
  bool focused_;
  std::shared_ptr<bool> prevented_;
};

class RunEvent {
 public:
  enum class Kind { ready, exit_requested, exit };

  static RunEvent ready() { return RunEvent(Kind::ready, std::nullopt); }
  static RunEvent exit_requested(std::optional<int> code) { return RunEvent(Kind::exit_requested, code); }
  static RunEvent exit(int code) { return RunEvent(Kind::exit, code); }

  Kind kind() const { return kind_; }
  // exit_requested: the code asked for; none when the framework asks because the last window went away.
  // exit: the code the process ends with.
  std::optional<int> code() const { return code_; }
  // For exit requests: the loop goes on.
  void prevent_exit() const { *prevented_ = true; }
  bool exit_prevented() const { return *prevented_; }

 private:
  RunEvent(Kind kind, std::optional<int> code)
      : kind_(kind), code_(code), prevented_(std::make_shared<bool>(false)) {}
  Kind kind_;
  std::optional<int> code_;
  std::shared_ptr<bool> prevented_;
};

// The application's identity and what the framework serves.
struct Config {
  std::string product_name = "App";
  std::string version = "0.0.0";
  std::string identifier = "com.example.app";
  // Settings of the facilities by facility name ("deep-link": {"schemes": [...]}, ...).
  std::map<std::string, Json> plugins;
  std::optional<Image> default_window_icon;
  // Serves one asset of the application: the path of a request to the application's origin ("/index.html",
  // "/assets/app.js"). None or an empty function: 404.
  std::function<std::optional<platform::ResourceResponse>(const platform::ResourceRequest&,
                                                          const std::string& path)>
      assets;
};

// The platform the application draws on. Not owned; must outlive the application.
struct UiPlatform {
  platform::WindowSystem* windows = nullptr;
  platform::MenuSystem* menus = nullptr;
};

}  // namespace quorvel::framework
