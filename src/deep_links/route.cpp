#include "src/deep_links/route.hpp"

#include <array>

namespace quorvel::deep_links {

namespace {

constexpr std::array<std::string_view, 10> kRouteRoots = {
    "/inbox", "/kestrin",           "/agentic",     "/quorveldb",        "/work-queues",
    "/phone", "/customappsv2/view", "/e-signature", "/meeting-recorder", "/dashboard",
};

// A browser resolves dot segments written as "%2e" too, and drops tabs and line breaks before it reads the
// path, so "/inbox/.%2e/x" and "/inbox/.\t./x" would open "/x".
bool has_encoded_dot(std::string_view route) {
  for (std::size_t i = route.find('%'); i != std::string_view::npos; i = route.find('%', i + 1)) {
    if (i + 2 < route.size() && route[i + 1] == '2' && (route[i + 2] == 'e' || route[i + 2] == 'E'))
      return true;
  }
  return false;
}

bool is_plain_route(std::string_view route) {
  return route.starts_with('/') && !route.starts_with("//") && route.find("..") == std::string_view::npos &&
         route.find_first_of("\\\t\n\r") == std::string_view::npos && !has_encoded_dot(route);
}

bool inside_a_root(std::string_view route) {
  for (std::string_view root : kRouteRoots) {
    if (!route.starts_with(root)) continue;
    if (route.size() == root.size()) return true;
    const char next = route[root.size()];
    if (next == '/' || next == '?') return true;
  }
  return false;
}

}  // namespace

std::string route_is_allowed(std::string_view route) {
  if (is_plain_route(route) && inside_a_root(route)) return std::string(route);
  return std::string(kFallbackRoute);
}

}  // namespace quorvel::deep_links
