#pragma once

// Label and URL patterns of the access-control table, the opener's scopes and the window-state deny list.

#include <string_view>

namespace quorvel::framework {

// Whether `text` matches the glob `pattern` in whole; "*" matches any run of characters, none included.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace quorvel::framework
