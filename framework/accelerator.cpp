/*
 * Parses shortcut text into an Accelerator and writes it back in canonical form. parse_accelerator
 * splits the text on "+", upper-cases each token, looks up every token but the last in the
 * modifier table, OR-ing their bits, and the last in the key table, which maps each alias to one
 * canonical key name. Both tables are function-local statics built on first use. text() writes
 * modifiers in a fixed order, so parsing and then printing gives one form: "ctrl+shift+space"
 * becomes "Control+Shift+Space".
 */
#include "framework/accelerator.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

namespace quorvel::framework {

namespace {

// Converts each byte through unsigned char so bytes above 127 never reach toupper as negative
// values; the table keys are all upper case, so this makes lookups ignore letter case.
std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// Every CmdOrCtrl spelling maps to kControl, while Cmd and Command alone map to kSuper.
const std::map<std::string, uint8_t>& modifier_names() {
  static const std::map<std::string, uint8_t> names = {
      {"CONTROL", Accelerator::kControl},
      {"CTRL", Accelerator::kControl},
      {"CMDORCTRL", Accelerator::kControl},
      {"CMDORCONTROL", Accelerator::kControl},
      {"COMMANDORCONTROL", Accelerator::kControl},
      {"COMMANDORCTRL", Accelerator::kControl},
      {"SHIFT", Accelerator::kShift},
      {"ALT", Accelerator::kAlt},
      {"OPTION", Accelerator::kAlt},
      {"SUPER", Accelerator::kSuper},
      {"META", Accelerator::kSuper},
      {"CMD", Accelerator::kSuper},
      {"COMMAND", Accelerator::kSuper},
      {"WIN", Accelerator::kSuper},
  };
  return names;
}

const std::map<std::string, std::string>& key_names() {
  // An immediately invoked lambda builds the map once, so the generated letter, digit and
  // function-key entries join the literal ones before first use.
  static const std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> n = {
        {"SPACE", "Space"},
        {"ENTER", "Enter"},
        {"RETURN", "Enter"},
        {"TAB", "Tab"},
        {"ESCAPE", "Escape"},
        {"ESC", "Escape"},
        {"BACKSPACE", "Backspace"},
        {"DELETE", "Delete"},
        {"DEL", "Delete"},
        {"INSERT", "Insert"},
        {"HOME", "Home"},
        {"END", "End"},
        {"PAGEUP", "PageUp"},
        {"PAGEDOWN", "PageDown"},
        {"UP", "Up"},
        {"DOWN", "Down"},
        {"LEFT", "Left"},
        {"RIGHT", "Right"},
        {"ARROWUP", "Up"},
        {"ARROWDOWN", "Down"},
        {"ARROWLEFT", "Left"},
        {"ARROWRIGHT", "Right"},
        {"PLUS", "Plus"},
        {"+", "Plus"},
        {",", "Comma"},
        {"COMMA", "Comma"},
        {".", "Period"},
        {"PERIOD", "Period"},
        {"/", "Slash"},
        {"SLASH", "Slash"},
        {"\\", "Backslash"},
        {"BACKSLASH", "Backslash"},
        {";", "Semicolon"},
        {"SEMICOLON", "Semicolon"},
        {"'", "Quote"},
        {"QUOTE", "Quote"},
        {"`", "Backquote"},
        {"BACKQUOTE", "Backquote"},
        {"[", "BracketLeft"},
        {"BRACKETLEFT", "BracketLeft"},
        {"]", "BracketRight"},
        {"BRACKETRIGHT", "BracketRight"},
        {"-", "Minus"},
        {"MINUS", "Minus"},
        {"=", "Equal"},
        {"EQUAL", "Equal"},
        {"PRINTSCREEN", "PrintScreen"},
    };
    // Letters and digits map to themselves; since tokens are upper-cased first, "a" finds "A".
    for (char c = 'A'; c <= 'Z'; ++c) n[std::string(1, c)] = std::string(1, c);
    for (char c = '0'; c <= '9'; ++c) n[std::string(1, c)] = std::string(1, c);
    // Only F1 to F24 exist, so "F25" is reported as not a key.
    for (int f = 1; f <= 24; ++f) n[fmt::format("F{}", f)] = fmt::format("F{}", f);
    return n;
  }();
  return names;
}

}  // namespace

std::string Accelerator::text() const {
  std::string out;
  if (modifiers & kControl) out += "Control+";
  if (modifiers & kShift) out += "Shift+";
  if (modifiers & kAlt) out += "Alt+";
  if (modifiers & kSuper) out += "Super+";
  return out + key;
}

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("an empty shortcut"));
  // Split on "+", where a "+" that stands in place of a key ("Ctrl++") is the key itself.
  std::vector<std::string> tokens;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A "+" ends a token only when one has begun. For "Ctrl++" the first "+" ends "Ctrl" and the
    // second starts a new token, giving ["Ctrl", "+"], and "+" maps to Plus.
    if (c == '+' && !current.empty()) {
      tokens.push_back(current);
      current.clear();
    } else if (c == ' ' && current.empty()) {
      continue;
    } else {
      current += c;
    }
  }
  // "Ctrl+" and a text of only spaces both leave no final token.
  if (current.empty()) return std::unexpected(fmt::format("`{}` ends without a key", text));
  tokens.push_back(current);

  Accelerator accelerator;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string token = upper(tokens[i]);
    while (!token.empty() && token.back() == ' ') token.pop_back();
    // Only the last token may be the key; every earlier one must be a modifier, so "A+Ctrl" fails
    // at "A".
    const bool last = i + 1 == tokens.size();
    if (!last) {
      auto modifier = modifier_names().find(token);
      if (modifier == modifier_names().end()) {
        return std::unexpected(fmt::format("`{}` is not a modifier key", tokens[i]));
      }
      accelerator.modifiers |= modifier->second;
      continue;
    }
    auto key = key_names().find(token);
    if (key == key_names().end()) {
      // When the last token is a modifier ("Ctrl+Shift"), the error names the missing key instead
      // of an unknown one.
      if (modifier_names().contains(token)) return std::unexpected(fmt::format("`{}` has no key", text));
      return std::unexpected(fmt::format("`{}` is not a key", tokens[i]));
    }
    accelerator.key = key->second;
  }
  return accelerator;
}

}  // namespace quorvel::framework
