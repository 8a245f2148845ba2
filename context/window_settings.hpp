/*
 * Plain value types for one window's settings, each member initialised to its default, so a
 * default-constructed WindowSettings is the all-defaults record. The small structs (Rgba,
 * WindowUrl, WindowEffects, LogicalPosition, OverflowMargin) and the enums are the value types of
 * WindowSettings members. An empty std::optional member records that the setting was not given,
 * apart from any value it could hold. Every struct defaults operator==, so two records compare
 * equal only when every member, nested ones included, does.
 */
#pragma once

// The settings record of one window as the configuration gives it: every key with its default, so that a
// record names only what differs. The shell builds its windows from these (the main window from the record
// "main").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview.hpp"

namespace quorvel::context {

// Each channel is 0 to 255; the default colour is opaque black.
struct Rgba {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Where a window's web view starts: a path of the embedded web UI, or an outside address.
struct WindowUrl {
  enum class Kind : uint8_t { app, external };
  Kind kind = Kind::app;
  // With the default kind `app`, the default start is "index.html" of the embedded web UI.
  std::string value = "index.html";
  friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

// The record names the same backdrops the platform draws.
using WindowEffect = platform::WindowEffect;
enum class WindowEffectState : uint8_t { follows_window_active_state, active, inactive };

struct WindowEffects {
  std::vector<WindowEffect> effects;
  // The optional members stay empty unless the record gives them, and `interactive` is false, so a
  // default WindowEffects has no effects and no state.
  std::optional<WindowEffectState> state;
  std::optional<double> radius;
  std::optional<Rgba> color;
  bool interactive = false;
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

enum class TitleBarStyle : uint8_t { visible, transparent, overlay };
enum class ScrollBarStyle : uint8_t { standard, fluent_overlay };
enum class WindowTheme : uint8_t { light, dark };
enum class BackgroundThrottling : uint8_t { disabled, suspend, throttle };

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// Keeps the window inside the monitor's work area, less this margin.
struct OverflowMargin {
  double width = 0;
  double height = 0;
  friend bool operator==(const OverflowMargin&, const OverflowMargin&) = default;
};

inline constexpr const char* kDefaultWindowTitle = "Quorvel Window";

// The label defaults to "main", so a default-constructed record is the one the shell uses for the
// main window.
struct WindowSettings {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  // x and y are separate optionals, so a record may give one coordinate without the other; the
  // size has no optional and defaults to 800 by 600.
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  // Empty means no margin is kept; a margin of 0 by 0 keeps the window inside the whole work area.
  std::optional<OverflowMargin> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = kDefaultWindowTitle;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<WindowTheme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  // Three states: not given, on or off.
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  // When present it is exactly 16 bytes; the array type fixes the length.
  std::optional<std::array<uint8_t, 16>> data_store_identifier;
  bool general_autofill_enabled = true;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::standard;
  bool no_redirection_bitmap = false;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool limit_navigations_to_app_bound_domains = false;

  // Optionals compare equal when both are empty or both hold equal values; a double member holding
  // NaN never equals itself, so such a record is unequal even to a copy of itself.
  friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

}  // namespace quorvel::context
