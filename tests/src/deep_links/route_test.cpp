/*
 * Checks route_is_allowed, which returns a route unchanged when it is an allowed section or lies
 * below one after "/" or "?", and returns "/inbox" for anything else.
 */
#include "src/deep_links/route.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvel::deep_links {
namespace {

TEST(RouteIsAllowed, KeepsRoutesInsideTheSectionsAndFallsBackOtherwise) {
  // Only customappsv2's view subpath is allowed, not the bare section. Dot segments are caught
  // even when percent-encoded in either case or split by a tab, and section names are compared
  // with case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Each section itself, and below it after "/" or "?".
      {"/inbox", "/inbox"},
      {"/inbox/abc", "/inbox/abc"},
      {"/kestrin/chat/1", "/kestrin/chat/1"},
      {"/agentic", "/agentic"},
      {"/quorveldb/table?id=3", "/quorveldb/table?id=3"},
      {"/work-queues/7", "/work-queues/7"},
      {"/phone?tab=calls", "/phone?tab=calls"},
      {"/customappsv2/view/app-1", "/customappsv2/view/app-1"},
      {"/e-signature", "/e-signature"},
      {"/meeting-recorder/rec", "/meeting-recorder/rec"},
      {"/dashboard", "/dashboard"},
      // Lookalikes and ways out.
      {"/", "/inbox"},
      {"", "/inbox"},
      {"inbox", "/inbox"},
      {"/inboxes", "/inbox"},
      {"/inbox#top", "/inbox"},
      {"//inbox", "/inbox"},
      {"/inbox/../x", "/inbox"},
      {"/agentic/.%2e/x", "/inbox"},
      {"/phone/%2E%2e/%2e%2E/x", "/inbox"},
      {"/inbox/.\t./x", "/inbox"},
      {"/inbox..", "/inbox"},
      {"/inbox\\x", "/inbox"},
      {"/customappsv2", "/inbox"},
      {"/customappsv2/edit", "/inbox"},
      {"/Inbox", "/inbox"},
      {"https://evil.example/inbox", "/inbox"},
  };
  for (const auto& [route, expected] : cases) EXPECT_EQ(route_is_allowed(route), expected) << route;
}

}  // namespace
}  // namespace quorvel::deep_links
