#pragma once

// Menus (pop-ups of a window, the tray icon's menu) and the tray icon. Entries are plain values; a Menu is
// the built native menu, made by App::create_menu, which fails when any entry cannot be created. Choices of
// items reach the application's menu handler with the item's id, on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/error.hpp"
#include "framework/types.hpp"
#include "platform/menu_tray.hpp"

namespace quorvel::framework {

namespace detail {
class AppCore;
}

using platform::ButtonState;
using platform::MenuEntry;
using platform::MouseButton;
using platform::PredefinedItem;
using platform::TrayEvent;

namespace menu {
MenuEntry item(std::string id, std::string text, bool enabled = true,
               std::optional<std::string> accelerator = std::nullopt);
MenuEntry check(std::string id, std::string text, bool checked, bool enabled = true,
                std::optional<std::string> accelerator = std::nullopt);
MenuEntry predefined(PredefinedItem item);
MenuEntry separator();
MenuEntry submenu(std::string title, std::vector<MenuEntry> entries, bool enabled = true);
}  // namespace menu

class Menu {
 public:
  explicit Menu(std::shared_ptr<platform::NativeMenu> native) : native_(std::move(native)) {}
  const std::vector<MenuEntry>& entries() const { return native_->entries(); }
  const std::shared_ptr<platform::NativeMenu>& native() const { return native_; }

 private:
  std::shared_ptr<platform::NativeMenu> native_;
};

class TrayIcon;

struct TrayIconSettings {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  std::optional<Menu> menu;
  bool show_menu_on_left_click = true;
  // Clicks and pointer moves on the icon, on the main thread.
  std::function<void(const TrayIcon&, const TrayEvent&)> on_event;
};

// A handle to a tray icon, cheap to copy, usable from any thread; operations run on the main thread. The
// icon stays until removed or the process ends.
class TrayIcon {
 public:
  TrayIcon(std::weak_ptr<detail::AppCore> core, std::string id)
      : core_(std::move(core)), id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  Result<void> set_menu(std::optional<Menu> menu) const;
  Result<void> set_icon(std::optional<Image> icon) const;
  Result<void> set_tooltip(std::optional<std::string> tooltip) const;
  Result<void> set_show_menu_on_left_click(bool on) const;

 private:
  std::weak_ptr<detail::AppCore> core_;
  std::string id_;
};

}  // namespace quorvel::framework
