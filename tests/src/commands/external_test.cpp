// Which addresses leave the application, and how they are handed to the system.

#include "src/security/external.hpp"

#include <gtest/gtest.h>

#include "framework/facilities/opener.hpp"
#include "framework/harness.hpp"

namespace quorvel::security {
namespace {

TEST(External, OnlyHttpsAndMailtoLeaveTheApplication) {
  // The scheme decides, regardless of case; plain http, local files, system and app schemes, about
  // and javascript stay inside.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a", true},
      {"HTTPS://Example.com/", true},
      {"mailto:someone@example.com", true},
      {"http://example.com/", false},
      {"file:///C:/Windows/", false},
      {"ms-settings:notifications", false},
      {"quorvel://open?route=/inbox", false},
      {"quorvel-app://localhost/", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [text, external] : cases) {
    auto url = base::Url::parse(text);
    // Every text must parse, so a false answer comes from url_is_external, not from the parser.
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url_is_external(*url), external) << text;
  }
}

TEST(External, OpensThroughTheOpenerWithNoProgramNamed) {
  framework::testing::Harness h;
  auto opener = std::make_shared<framework::EmulatedOpener>();
  h.builder.facility<framework::Opener>(opener);
  auto& app = h.build();
  ASSERT_TRUE(open_in_browser(app, "https://example.com/a?code=1"));
  // The request is a plain open with no program named.
  EXPECT_EQ(opener->requests(),
            (std::vector<framework::OpenRequest>{
                {framework::OpenRequest::Kind::open, "https://example.com/a?code=1", {}}}));
  // A failed open is not recorded, so the count stays at one.
  opener->fail_next();
  EXPECT_FALSE(open_in_browser(app, "https://example.com/b"));
  EXPECT_EQ(opener->requests().size(), 1u);
}

TEST(External, WithoutTheOpenerNothingOpens) {
  framework::testing::Harness h;
  auto& app = h.build();
  // Without the facility, the call fails with a message instead of opening anything.
  auto opened = open_in_browser(app, "https://example.com/");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "the opener facility is not registered");
}

}  // namespace
}  // namespace quorvel::security
