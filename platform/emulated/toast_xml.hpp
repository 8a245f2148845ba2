#pragma once

// Reading toast documents as the system does: a real XML 1.0 parse (expat) into a small element tree, with
// a DTD refused as the system's XML loader refuses it, then the parts of the toast schema that the
// emulation acts on.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace quorvel::platform::emulated {

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;
  // The character data directly inside the element, entities resolved.
  std::string text;

  // The attribute's value, or null when the element has none of that name.
  const std::string* attribute(std::string_view attribute_name) const;
};

// A malformed document, a DTD or nesting over 64 levels: invalid_data with the line and column.
std::expected<XmlElement, PlatformError> parse_xml(std::string_view text);

struct ToastInputField {
  std::string id;
  std::string type;
  std::string placeholder;
  std::string default_input;
};

struct ToastButton {
  std::string content;
  std::string arguments;
  // "foreground" when the attribute is absent.
  std::string activation_type;
  std::string input_id;
  std::string button_style;
};

// The toast's `audio` element: what it plays, or that it is silent.
struct ToastSound {
  bool present = false;
  bool silent = false;
  // The `src` attribute; empty for the system's default sound.
  std::string src;
  bool loop = false;
};

struct ToastContent {
  std::string launch;
  // The toast's own activationType: "foreground" when the attribute is absent.
  std::string activation_type;
  std::string scenario;
  // The text elements of the visual's bindings, in order.
  std::vector<std::string> texts;
  std::vector<ToastInputField> inputs;
  std::vector<ToastButton> buttons;
  ToastSound sound;
  XmlElement document;
};

// parse_xml, then the toast schema: the root must be `toast` (else invalid_data).
std::expected<ToastContent, PlatformError> read_toast(std::string_view xml);

}  // namespace quorvel::platform::emulated
