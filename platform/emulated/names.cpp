#include "platform/emulated/names.hpp"

#include <unicode/uchar.h>

#include "base/text.hpp"

namespace quorvel::platform::emulated {

std::u16string name_key(std::string_view utf8_name) {
  // Unit by unit with the simple mapping: Windows upper-cases each UTF-16 unit on its own, so a character
  // whose upper case is longer (such as the sharp s) stays as it is.
  std::u16string key = base::utf8_to_utf16(utf8_name);
  for (char16_t& unit : key) {
    if (unit < 0xD800 || unit > 0xDFFF) unit = static_cast<char16_t>(u_toupper(unit));
  }
  return key;
}

}  // namespace quorvel::platform::emulated
