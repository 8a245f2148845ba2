/*
 * Builds the application menu's seven submenus as plain entries and makes them into a single
 * platform menu each time it pops up. The item ids are the ids menu_handle_event matches; ids it
 * does not match are forwarded to the focused window's web UI. The Window submenu is built from
 * the windows open at that moment: they are filtered to the main window and the pop-outs, sorted
 * with "main" first, and listed as checkable "window.focus.<label>" entries, with the focused one
 * ticked. app_menu_popup turns a failure to create or show the menu into a CommandError.
 */
#include "src/menu/app_menu.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace quorvel::menu {

namespace {

namespace m = framework::menu;
using framework::PredefinedItem;

constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kPopoutPrefix = "popout-";
constexpr const char* kProductName = "Quorvel";

std::string window_menu_title(const framework::Window& window) {
  auto title = window.title();
  // A missing title, or one that is only white space, shows as "Quorvel", so no Window entry is
  // blank.
  if (!title || base::trim_unicode_whitespace(*title).empty()) return kProductName;
  return *title;
}

}  // namespace

framework::MenuEntry menu_build_app(const framework::App&) {
  // "tray.quit" is reused here, so Quit runs the same action as the tray's Quit item.
  return m::submenu(kProductName, {
                                      m::item("app.settings", "Settings…", true, "CmdOrCtrl+,"),
                                      m::item("app.updates", "Check for Updates…"),
                                      m::item("app.about", "About Quorvel"),
                                      m::separator(),
                                      m::item("tray.quit", "Quit Quorvel"),
                                  });
}

framework::MenuEntry menu_build_file(const framework::App&) {
  return m::submenu("File", {
                                m::item("file.newChat", "New Chat", true, "CmdOrCtrl+N"),
                                m::item("file.newWindow", "New Window", true, "CmdOrCtrl+Shift+N"),
                                m::item("file.quickChat", "Quick Chat"),
                                m::item("file.upload", "Upload to Drive…", true, "CmdOrCtrl+U"),
                                m::separator(),
                                m::item("file.closeWindow", "Close Window", true, "CmdOrCtrl+W"),
                            });
}

framework::MenuEntry menu_build_edit(const framework::App&) {
  // The custom items "edit.pasteMatch" and "edit.find" are forwarded to the web UI; the other
  // entries are the framework's predefined items.
  return m::submenu("Edit",
                    {
                        m::predefined(PredefinedItem::undo),
                        m::predefined(PredefinedItem::redo),
                        m::separator(),
                        m::predefined(PredefinedItem::cut),
                        m::predefined(PredefinedItem::copy),
                        m::predefined(PredefinedItem::paste),
                        m::item("edit.pasteMatch", "Paste and Match Style", true, "CmdOrCtrl+Alt+Shift+V"),
                        m::predefined(PredefinedItem::select_all),
                        m::separator(),
                        m::item("edit.find", "Find…", true, "CmdOrCtrl+F"),
                    });
}

framework::MenuEntry menu_build_view(const framework::App&) {
  // Only the three zoom ids are handled natively, by window_zoom with 0, +1 and -1; the palette
  // and sidebar ids are forwarded.
  return m::submenu("View", {
                                m::item("view.palette", "Command Palette"),
                                m::item("view.sidebar", "Toggle Sidebar", true, "CmdOrCtrl+\\"),
                                m::separator(),
                                m::item("view.zoomReset", "Actual Size", true, "CmdOrCtrl+0"),
                                m::item("view.zoomIn", "Zoom In", true, "CmdOrCtrl+="),
                                m::item("view.zoomOut", "Zoom Out", true, "CmdOrCtrl+-"),
                            });
}

framework::MenuEntry menu_build_go(const framework::App&) {
  // None of the Go ids is matched by menu_handle_event, so each one is forwarded to the focused
  // window's web UI.
  return m::submenu("Go", {
                              m::item("go.back", "Back", true, "CmdOrCtrl+["),
                              m::item("go.forward", "Forward", true, "CmdOrCtrl+]"),
                              m::separator(),
                              m::item("go.inbox", "Inbox", true, "CmdOrCtrl+1"),
                              m::item("go.chat", "Chat", true, "CmdOrCtrl+2"),
                              m::item("go.drive", "Drive", true, "CmdOrCtrl+3"),
                              m::item("go.apps", "Apps", true, "CmdOrCtrl+4"),
                              m::item("go.workQueues", "Work Queues", true, "CmdOrCtrl+5"),
                          });
}

framework::MenuEntry menu_build_window(const framework::App& app) {
  // These two entries are always present; "window.popout" is forwarded to the web UI.
  std::vector<framework::MenuEntry> entries{
      m::predefined(PredefinedItem::minimize),
      m::item("window.popout", "Pop Out Current Page", true, "CmdOrCtrl+Shift+O"),
  };
  std::vector<framework::Window> listed;
  for (auto& window : app.windows()) {
    if (window_menu_filter(window)) listed.push_back(std::move(window));
  }
  // Sorting with window_label_order gives, for example, main, popout-10, popout-2, because labels
  // after "main" compare byte by byte and '1' sorts before '2'.
  std::sort(listed.begin(), listed.end(), [](const framework::Window& a, const framework::Window& b) {
    return window_label_order(a.label(), b.label());
  });
  // The separator is added only when at least one window is listed, so an empty list leaves no
  // trailing separator.
  if (!listed.empty()) entries.push_back(m::separator());
  for (const auto& window : listed) {
    // A failed focus query leaves the entry unticked.
    entries.push_back(m::check("window.focus." + window.label(), window_menu_title(window),
                               window.is_focused().value_or(false)));
  }
  return m::submenu("Window", std::move(entries));
}

framework::MenuEntry menu_build_help(const framework::App&) {
  return m::submenu("Help", {
                                m::item("help.docs", "Quorvel Help"),
                                m::item("help.shortcuts", "Keyboard Shortcuts", true, "CmdOrCtrl+/"),
                                m::item("help.report", "Report a Problem…"),
                            });
}

bool window_menu_filter(const framework::Window& window) {
  const std::string& label = window.label();
  // Quick chat and any other label outside the "popout-" form are left out.
  return label == kMainLabel || label.starts_with(kPopoutPrefix);
}

bool window_label_order(std::string_view a, std::string_view b) {
  // This is a strict ordering: ("main", "main") is false both ways, ("main", "popout-1") is true
  // and ("popout-1", "main") is false.
  if (a == kMainLabel || b == kMainLabel) return a == kMainLabel && b != kMainLabel;
  return a < b;
}

std::expected<void, CommandError> app_menu_popup(const framework::App& app, const framework::Window& caller,
                                                 double x, double y) {
  // The menu is created afresh on every call, so the window list and its ticks match this moment.
  auto menu = app.create_menu({
      menu_build_app(app),
      menu_build_file(app),
      menu_build_edit(app),
      menu_build_view(app),
      menu_build_go(app),
      menu_build_window(app),
      menu_build_help(app),
  });
  // The platform's message is carried into the CommandError through command_error_from_platform.
  if (!menu) return std::unexpected(command_error_from_platform(menu.error().message));
  if (auto shown = caller.popup_menu(*menu, framework::LogicalPosition{x, y}); !shown) {
    return std::unexpected(command_error_from_platform(shown.error().message));
  }
  return {};
}

}  // namespace quorvel::menu
