#pragma once

// The route check: every route the web UI is asked to open, from a deep link or a notification tap, stays
// inside a fixed set of the web UI's sections.

#include <string>
#include <string_view>

namespace quorvel::deep_links {

inline constexpr std::string_view kFallbackRoute = "/inbox";

// `route` unchanged when it is a plain absolute route ("/" first, not "//", no "..", no "\") inside one of
// the allowed sections (the section itself, or followed by "/" or "?"); otherwise "/inbox". Pure.
std::string route_is_allowed(std::string_view route);

}  // namespace quorvel::deep_links
