#pragma once

// Keyboard accelerators, as menus show them and global shortcuts register them: modifiers and one key joined
// by "+", such as "Control+Shift+Space" or "CmdOrCtrl+,". Names compare without regard to letter case.
// Modifiers: Control (Ctrl), Shift, Alt (Option), Super (Meta, Cmd, Command, Win), and CmdOrCtrl
// (CommandOrControl), which is Control here. Keys: A-Z, 0-9, F1-F24, the named keys (Space, Enter, Tab,
// Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown, Up, Down, Left, Right, Plus, ...) and the
// punctuation keys , . / \ ; ' ` [ ] - = (also by name: Comma, Period, Slash, Backslash, ...).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvel::framework {

struct Accelerator {
  static constexpr uint8_t kControl = 1, kShift = 2, kAlt = 4, kSuper = 8;
  uint8_t modifiers = 0;
  std::string key;  // the key's canonical name: "A", "7", "F5", "Space", "Comma", ...

  // The canonical text: modifiers in the order Control, Shift, Alt, Super, then the key.
  std::string text() const;
  bool operator==(const Accelerator&) const = default;
  auto operator<=>(const Accelerator&) const = default;
};

// Parses an accelerator text; the error says what is wrong with it.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace quorvel::framework
