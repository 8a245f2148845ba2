#include "src/deep_links/route.hpp"

#include <array>
#include <string>

#include "base/url.hpp"

namespace quorvel::deep_links {

namespace {

constexpr std::array<std::string_view, 10> kRouteRoots = {
    "/inbox", "/kestrin",           "/agentic",     "/quorveldb",        "/work-queues",
    "/phone", "/customappsv2/view", "/e-signature", "/meeting-recorder", "/dashboard",
};

bool is_plain_route(std::string_view route) {
  return route.starts_with('/') && !route.starts_with("//") && route.find("..") == std::string_view::npos &&
         route.find('\\') == std::string_view::npos;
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

// The web UI opens the route as a URL path, where "%2e" counts as a dot and tabs and line breaks vanish: the
// route must stay inside its root once a browser has resolved it, not only as written.
bool resolves_inside_a_root(std::string_view route) {
  auto url = base::Url::parse("https://app.invalid" + std::string(route));
  return url && url->host() == "app.invalid" && inside_a_root(url->path());
}

}  // namespace

std::string route_is_allowed(std::string_view route) {
  if (is_plain_route(route) && inside_a_root(route) && resolves_inside_a_root(route))
    return std::string(route);
  return std::string(kFallbackRoute);
}

}  // namespace quorvel::deep_links
