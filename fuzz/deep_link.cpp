// Deep links: whatever a link says, the route it leads to stays inside the web UI's sections once a browser
// has resolved it against the application's origin, and the event it becomes can be written out.

#include <array>
#include <variant>

#include "base/url.hpp"
#include "fuzz/check.hpp"
#include "src/deep_links/link.hpp"
#include "src/deep_links/route.hpp"

using namespace quorvel;

namespace {

// The sections a link may open, as the web UI names them (kept apart from the router's own list on purpose:
// the target checks the router against them).
constexpr std::array<std::string_view, 10> kSections = {
    "/inbox", "/kestrin",           "/agentic",     "/quorveldb",        "/work-queues",
    "/phone", "/customappsv2/view", "/e-signature", "/meeting-recorder", "/dashboard",
};

bool inside_a_section(std::string_view path) {
  for (std::string_view section : kSections) {
    if (path == section || (path.starts_with(section) && path[section.size()] == '/')) return true;
  }
  return false;
}

void check_route(std::string_view route) {
  // The page resolves the route as a URL path: dot segments (also percent-encoded ones) and backslashes
  // count there, so the check is made on what the browser would open.
  auto url = base::Url::parse("https://app.example" + std::string(route));
  FUZZ_CHECK(url.has_value());
  FUZZ_CHECK(url->host() == "app.example");
  FUZZ_CHECK(inside_a_section(url->path()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  check_route(deep_links::route_is_allowed(text));

  const auto action = deep_links::deep_link_parse(text);
  if (const auto* tap = std::get_if<deep_links::NotificationTap>(&action)) {
    FUZZ_CHECK(deep_links::is_notification_id(tap->id));
  }
  if (const auto* open = std::get_if<deep_links::OpenRoute>(&action)) {
    check_route(open->route);
    FUZZ_CHECK(!open->query.contains("path"));
    // The payload goes to the web UI as JSON text.
    (void)deep_links::deep_link_payload(text, *open).dump();
  }
  return 0;
}
