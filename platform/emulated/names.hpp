#pragma once

// Names that Windows compares without regard to letter case (registry keys and values, credential
// targets): each is reduced to a key of upper-cased UTF-16 units, as the system's own comparison does.

#include <string>
#include <string_view>

namespace quorvel::platform::emulated {

std::u16string name_key(std::string_view utf8_name);

}  // namespace quorvel::platform::emulated
