/*
 * Checks how a received link string is read. deep_link_parse turns it into a notification tap, an
 * auth callback, an app route or no action. is_notification_id checks the id's shape on its own,
 * deep_link_payload builds the JSON sent on for an app route, and deep_link_args picks links out
 * of a launch's arguments. The tables pin each rule by example, so a changed rule shows up as the
 * link that now reads differently.
 */
#include "src/deep_links/link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::deep_links {
namespace {

// Thirty-six characters of hex digits in both cases and dashes; the cases below cut, lengthen or
// spoil it by one character.
const std::string kId = "0123abcd-4567-89ef-ABCD-0123456789ef";

TEST(DeepLinkParse, EachFormOfLink) {
  struct Case {
    std::string link;
    DeepLinkAction action;
  };
  // Unknown hosts and paths that are not allowed still give an app route to /inbox. Links outside
  // the scheme, or a notification link with a bad id, give std::monostate, meaning no action.
  // Under open, the last of repeated keys wins and path is taken out of the query. The host's case
  // matters, but the scheme's does not.
  const std::vector<Case> cases = {
      {"quorvel://notification/" + kId, NotificationTap{kId}},
      {"quorvel://notification/" + kId + "/more?x=1", NotificationTap{kId}},
      {"quorvel://notification/" + kId.substr(1), std::monostate{}},
      {"quorvel://notification/" + kId + "0", std::monostate{}},
      {"quorvel://notification/" + kId.substr(1) + "g", std::monostate{}},
      {"quorvel://notification/" + kId.substr(1) + "_", std::monostate{}},
      {"quorvel://notification/", std::monostate{}},
      {"quorvel://notification", std::monostate{}},
      {"quorvel://auth/callback?code=c&state=s", AuthCallback{}},
      {"quorvel://auth/callbacks", OpenRoute{"/inbox", {}}},
      {"quorvel://auth", OpenRoute{"/inbox", {}}},
      {"quorvel://open", OpenRoute{"/inbox", {}}},
      {"quorvel://open?path=%2Fphone%3Ftab%3Dcalls&x=1&x=2", OpenRoute{"/phone?tab=calls", {{"x", "2"}}}},
      {"quorvel://open?path=/dashboard&a=b+c&d=%41%42", OpenRoute{"/dashboard", {{"a", "b c"}, {"d", "AB"}}}},
      {"quorvel://open?path=/settings&keep=1", OpenRoute{"/inbox", {{"keep", "1"}}}},
      {"quorvel://open?path=//evil.example/inbox", OpenRoute{"/inbox", {}}},
      {"quorvel://open?path=/inbox&path=/phone", OpenRoute{"/phone", {}}},
      {"quorvel://Open?path=/dashboard", OpenRoute{"/inbox", {}}},
      {"QUORVEL://open?path=/dashboard", OpenRoute{"/dashboard", {}}},
      {"quorvel://elsewhere/x?path=/dashboard&y=1", OpenRoute{"/inbox", {}}},
      {"quorvel:open?path=/dashboard", OpenRoute{"/inbox", {}}},
      {"https://open/?path=/dashboard", std::monostate{}},
      {"quorvelx://open", std::monostate{}},
      {"not a link", std::monostate{}},
      {"", std::monostate{}},
  };
  for (const auto& c : cases) EXPECT_EQ(deep_link_parse(c.link), c.action) << c.link;
}

TEST(DeepLinkParse, NotificationIds) {
  EXPECT_TRUE(is_notification_id(kId));
  // The check is only length and character set: thirty-six dashes pass, while a G or a space in
  // the last place fails.
  EXPECT_TRUE(is_notification_id(std::string(36, '-')));
  EXPECT_FALSE(is_notification_id(std::string(35, 'a')));
  EXPECT_FALSE(is_notification_id(std::string(37, 'a')));
  EXPECT_FALSE(is_notification_id(std::string(35, 'a') + "G"));
  EXPECT_FALSE(is_notification_id(std::string(35, 'a') + " "));
}

TEST(DeepLinkPayload, CarriesTheLinkAsReceived) {
  const std::string link = "quorvel://open?path=%2Fphone%3Ftab%3Dcalls&x=1&x=2";
  EXPECT_EQ(deep_link_payload(link, OpenRoute{"/phone?tab=calls", {{"x", "2"}}}),
            nlohmann::json::parse(R"({"url": "quorvel://open?path=%2Fphone%3Ftab%3Dcalls&x=1&x=2",
                                     "path": "/phone?tab=calls", "query": {"x": "2"}, "source": "scheme"})"));
  // With no other keys the query is an empty JSON object, not null.
  EXPECT_EQ(deep_link_payload("quorvel://x", OpenRoute{"/inbox", {}})["query"], nlohmann::json::object());
  // A second launch's argument as given, bytes that are no UTF-8 included: the payload still goes out.
  const auto raw = deep_link_payload("quorvel://ope\x92n", OpenRoute{"/inbox", {}});
  // The stray byte is replaced by the three bytes shown, so dump() can serialize the text without
  // throwing.
  EXPECT_EQ(raw["url"], "quorvel://ope\xEF\xBF\xBDn");
  EXPECT_NO_THROW((void)raw.dump());
}

TEST(DeepLinkArgs, OnlyArgumentsThatStartWithTheSchemeExactly) {
  EXPECT_EQ(deep_link_args({"C:\\Quorvel\\quorvel.exe", "quorvel://open?path=/phone", "--hidden",
                            "Quorvel://x", "quorvel:/x", "quorvel://"}),
            (std::vector<std::string>{"quorvel://open?path=/phone", "quorvel://"}));
  EXPECT_TRUE(deep_link_args({"quorvel.exe"}).empty());
}

}  // namespace
}  // namespace quorvel::deep_links
