#pragma once

// Reading a deep link of the "quorvel" scheme: which of its forms it is, the route and query it carries, the
// event payload it becomes, and the links among a launch's arguments.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::deep_links {

inline constexpr std::string_view kScheme = "quorvel";
inline constexpr std::string_view kDeepLinkEvent = "quorvel://deep-link";

// What a link asks for.
struct NotificationTap {
  std::string id;
  friend bool operator==(const NotificationTap&, const NotificationTap&) = default;
};
struct AuthCallback {
  friend bool operator==(const AuthCallback&, const AuthCallback&) = default;
};
struct OpenRoute {
  // Passed through route_is_allowed.
  std::string route;
  // Form-decoded query pairs without "path"; the last of a repeated name wins.
  std::map<std::string, std::string> query;
  friend bool operator==(const OpenRoute&, const OpenRoute&) = default;
};
// std::monostate: the link is dropped (not a URL, another scheme, a malformed notification link).
using DeepLinkAction = std::variant<std::monostate, NotificationTap, AuthCallback, OpenRoute>;

// Reads one link text. Pure.
DeepLinkAction deep_link_parse(std::string_view link);
// A notification id: exactly 36 bytes, each an ASCII hex digit (either case) or "-". Pure.
bool is_notification_id(std::string_view id);
// The payload of "quorvel://deep-link": {"url", "path", "query", "source": "scheme"}; byte sequences of the
// link that are not UTF-8 become U+FFFD. Pure.
nlohmann::json deep_link_payload(std::string_view link, const OpenRoute& open);
// The arguments of a launch that are links of the scheme ("quorvel://" first, case-sensitive), in order,
// the program path included. Pure.
std::vector<std::string> deep_link_args(const std::vector<std::string>& args);

}  // namespace quorvel::deep_links
