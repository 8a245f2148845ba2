#pragma once

// Menus as lines of text, so a test compares a whole menu tree at once: "item tray.open|Open Quorvel",
// "item tray.inbox|Inbox (off)", "check window.focus.main|Quorvel (ticked)", "item file.newWindow|New Window
// [CmdOrCtrl+Shift+N]", "separator", "undo", "submenu Pause notifications" followed by its entries indented
// by two spaces.

#include <string>
#include <vector>

#include "platform/menu_tray.hpp"

namespace quorvel::testing {

inline const char* predefined_name(platform::PredefinedItem item) {
  switch (item) {
    case platform::PredefinedItem::separator:
      return "separator";
    case platform::PredefinedItem::undo:
      return "undo";
    case platform::PredefinedItem::redo:
      return "redo";
    case platform::PredefinedItem::cut:
      return "cut";
    case platform::PredefinedItem::copy:
      return "copy";
    case platform::PredefinedItem::paste:
      return "paste";
    case platform::PredefinedItem::select_all:
      return "select all";
    case platform::PredefinedItem::minimize:
      return "minimize";
  }
  return "?";
}

inline void menu_lines(const std::vector<platform::MenuEntry>& entries, const std::string& indent,
                       std::vector<std::string>& out) {
  using Kind = platform::MenuEntry::Kind;
  for (const auto& entry : entries) {
    std::string line = indent;
    switch (entry.kind) {
      case Kind::predefined:
        line += predefined_name(entry.predefined);
        break;
      case Kind::submenu:
        line += "submenu " + entry.text;
        break;
      case Kind::item:
      case Kind::check:
        line += (entry.kind == Kind::check ? "check " : "item ") + entry.id + "|" + entry.text;
        if (entry.accelerator) line += " [" + *entry.accelerator + "]";
        if (entry.kind == Kind::check && entry.checked) line += " (ticked)";
        break;
    }
    if (!entry.enabled) line += " (off)";
    out.push_back(std::move(line));
    if (entry.kind == Kind::submenu) menu_lines(entry.children, indent + "  ", out);
  }
}

inline std::vector<std::string> menu_lines(const std::vector<platform::MenuEntry>& entries) {
  std::vector<std::string> out;
  menu_lines(entries, "", out);
  return out;
}

}  // namespace quorvel::testing
