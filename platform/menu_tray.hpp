#pragma once

// Native menus (pop-up menus of a window and the tray icon's menu) and the notification-area icon.
// Every method is called on the main thread. Choices of menu items and clicks on tray icons reach the sinks
// on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview.hpp"

namespace quorvel::platform {

enum class PredefinedItem { separator, undo, redo, cut, copy, paste, select_all, minimize };

struct MenuEntry {
  enum class Kind { item, check, predefined, submenu };
  Kind kind = Kind::item;
  std::string id;    // items and check items: the id a choice reports
  std::string text;  // items, check items and submenu titles
  bool enabled = true;
  std::optional<std::string> accelerator;  // shown beside the text, e.g. "CmdOrCtrl+Shift+N"
  bool checked = false;
  PredefinedItem predefined = PredefinedItem::separator;
  std::vector<MenuEntry> children;  // submenus
};

// A built menu. Immutable once built; the same menu may be shown in several places.
class NativeMenu {
 public:
  virtual ~NativeMenu() = default;
  virtual const std::vector<MenuEntry>& entries() const = 0;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
  PhysicalPosition position;
};

struct TrayOptions {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  std::shared_ptr<NativeMenu> menu;
  bool show_menu_on_left_click = true;
};

class NativeTrayIcon {
 public:
  virtual ~NativeTrayIcon() = default;
  virtual UiResult<void> set_menu(std::shared_ptr<NativeMenu> menu) = 0;
  virtual UiResult<void> set_icon(std::optional<Image> icon) = 0;
  virtual UiResult<void> set_tooltip(std::optional<std::string> tooltip) = 0;
  virtual UiResult<void> set_show_menu_on_left_click(bool on) = 0;
  virtual void set_event_sink(std::function<void(const TrayEvent&)> sink) = 0;
};

class MenuSystem {
 public:
  virtual ~MenuSystem() = default;
  // Builds a menu; fails when any entry cannot be created (an accelerator the platform cannot show, or the
  // platform refuses).
  virtual UiResult<std::shared_ptr<NativeMenu>> create_menu(const std::vector<MenuEntry>& entries) = 0;
  // Shows `menu` as a pop-up of `window`, its top-left corner at `position` (logical pixels of the client
  // area). Returns once the menu is up; a choice arrives later through the choice sink.
  virtual UiResult<void> popup(NativeWindow& window, std::shared_ptr<NativeMenu> menu,
                               LogicalPosition position) = 0;
  virtual UiResult<std::unique_ptr<NativeTrayIcon>> create_tray_icon(const TrayOptions& options) = 0;
  // Receives the id of every chosen item of any menu (pop-up or tray). Predefined items report nothing.
  virtual void set_choice_sink(std::function<void(const std::string& id)> sink) = 0;
};

}  // namespace quorvel::platform
