#pragma once

// Emulated menus and tray icons: recorded state plus the user's side (open a tray menu, choose an item).
// Failures are told through the desktop's failure switches: "menu.create", "menu.item" (subject: the item's
// id), "menu.popup" (subject: the window's name), "tray.create", "tray.set_menu", "tray.set_icon",
// "tray.set_tooltip", "tray.set_show_menu_on_left_click" (subject: the icon's id).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/emulated/webview.hpp"
#include "platform/menu_tray.hpp"

namespace quorvel::platform::emulated {

struct MenuPopup {
  std::string window;  // the window's name
  LogicalPosition position;
  std::shared_ptr<NativeMenu> menu;
};

// What a tray icon shows now.
struct TrayIconState {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  std::shared_ptr<NativeMenu> menu;
  bool show_menu_on_left_click = true;
  bool removed = false;
};

class EmulatedMenus final : public MenuSystem {
 public:
  explicit EmulatedMenus(EmulatedDesktop& desktop);
  ~EmulatedMenus() override;

  UiResult<std::shared_ptr<NativeMenu>> create_menu(const std::vector<MenuEntry>& entries) override;
  UiResult<void> popup(NativeWindow& window, std::shared_ptr<NativeMenu> menu,
                       LogicalPosition position) override;
  UiResult<std::unique_ptr<NativeTrayIcon>> create_tray_icon(const TrayOptions& options) override;
  void set_choice_sink(std::function<void(const std::string&)> sink) override;

  // Test side; any thread.
  std::vector<MenuPopup> popups() const;
  std::optional<TrayIconState> tray(std::string_view id) const;
  // The menu open now (the last pop-up, or a tray menu a click opened), if any.
  std::shared_ptr<NativeMenu> open_menu() const;
  // The user clicks the tray icon; a right-button release (or a left one when the icon shows its menu on
  // the left click) opens the icon's menu. False when there is no such icon.
  bool click_tray(std::string_view id, TrayEvent event);
  // The user chooses the item `id` of the open menu (or of any submenu in it): the choice sink hears it and
  // the menu closes. False when no enabled item with that id is open.
  bool choose(std::string_view id);
  // The user dismisses the open menu.
  void dismiss();

 private:
  friend class EmulatedTrayIcon;
  struct TrayRecord;

  EmulatedDesktop& desktop_;
  mutable std::mutex mutex_;
  std::vector<MenuPopup> popups_;
  std::vector<std::shared_ptr<TrayRecord>> trays_;
  std::shared_ptr<NativeMenu> open_;
  std::function<void(const std::string&)> sink_;
};

}  // namespace quorvel::platform::emulated
