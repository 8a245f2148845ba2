// Links and settings pages handed to the system, and the argument errors of a command's text argument.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "src/support/dispatch_fixture.hpp"

namespace quorvel::commands::testing {
namespace {

class Links : public DispatchFixture {
 protected:
  // Collects the targets handed to the opener, in order, for comparison with what each test
  // expects to have opened.
  std::vector<std::string> opened() const {
    std::vector<std::string> targets;
    for (const auto& request : opener->requests()) {
      EXPECT_EQ(request.with, std::nullopt) << "no program is ever named";
      targets.push_back(request.target);
    }
    return targets;
  }
};

// The answer to every refused link.
constexpr const char* kLinkRefused = R"({"code":"not_allowed","message":"That link can't be opened."})";

TEST_F(Links, OnlyWebAndMailLinksOpenInTheirNormalisedForm) {
  start();
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/a b?x=1#top", "https://example.com/a%20b?x=1#top"},
      {"HTTPS://Example.COM:443/Docs", "https://example.com/Docs"},
      {"mailto:help@example.com?subject=Hi", "mailto:help@example.com?subject=Hi"},
      {"https://m\xC3\xBCnchen.de/", "https://xn--mnchen-3ya.de/"},
      {"https://1.2.3/", "https://1.2.0.3/"},
      {"http://example.com/", nullptr},
      {"file:///C:/Windows/notepad.exe", nullptr},
      {"ms-settings:notifications", nullptr},
      {"quorvel://open?route=/inbox", nullptr},
      {"javascript:alert(1)", nullptr},
      {"tel:+15550100", nullptr},
      {"/inbox", nullptr},
      {"", nullptr},
  };
  std::vector<std::string> expected;
  for (const auto& [url, target] : cases) {
    const std::string reply = answer("open_external", framework::Json{{"url", url}}.dump());
    // An accepted link answers null and adds its target to the expected list; a refused one
    // answers the refusal and opens nothing, which the final comparison confirms.
    EXPECT_EQ(reply, target ? "null" : kLinkRefused) << url;
    if (target) expected.push_back(target);
  }
  EXPECT_EQ(opened(), expected);
}

TEST_F(Links, SettingsPagesAreAFixedPairNamedExactly) {
  start();
  // Only the two exact names open, so other cases, unknown panes, a full settings address and
  // empty text are refused.
  const std::pair<const char*, const char*> cases[] = {
      {"notifications", "ms-settings:notifications"},
      {"microphone", "ms-settings:privacy-microphone"},
      {"Notifications", nullptr},
      {"camera", nullptr},
      {"ms-settings:notifications", nullptr},
      {"", nullptr},
  };
  std::vector<std::string> expected;
  for (const auto& [pane, target] : cases) {
    const std::string reply = answer("open_system_settings", framework::Json{{"pane", pane}}.dump());
    EXPECT_EQ(reply,
              target ? "null" : R"({"code":"not_allowed","message":"That settings page can't be opened."})")
        << pane;
    if (target) expected.push_back(target);
  }
  EXPECT_EQ(opened(), expected);
}

TEST_F(Links, AnOpenerThatRefusesIsAnInternalErrorAndNothingIsLogged) {
  start();
  log::Capture capture;
  // fail_next() makes the next open fail; neither failure is logged under the app's own targets,
  // and a failed open leaves no request.
  opener->fail_next();
  EXPECT_EQ(answer("open_external", R"({"url":"https://example.com/"})"),
            R"({"code":"internal","message":"Your browser couldn't be opened."})");
  opener->fail_next();
  EXPECT_EQ(answer("open_system_settings", R"({"pane":"microphone"})"),
            R"({"code":"internal","message":"System Settings couldn't be opened."})");
  for (const auto& record : capture.records()) EXPECT_FALSE(record.target.starts_with("quorvel_desktop_lib"));
  EXPECT_TRUE(opened().empty());
}

TEST_F(Links, ArgumentsThatCannotBeReadGetTheFrameworksText) {
  start();
  // Unreadable arguments answer with the framework's text as a JSON string, naming the argument
  // and the command.
  EXPECT_EQ(
      answer("open_external", "{}"),
      R"("invalid args `url` for command `open_external`: command open_external missing required key url")");
  EXPECT_EQ(
      answer("open_external", R"({"url":5})"),
      R"("invalid args `url` for command `open_external`: invalid type: integer `5`, expected a string")");
  EXPECT_EQ(
      answer("open_system_settings", R"({"pane":null})"),
      R"("invalid args `pane` for command `open_system_settings`: invalid type: null, expected a string")");
  // call_raw sends a bytes payload instead of a JSON object, and it is refused before anything
  // opens.
  auto raw = call_raw("open_external", "https://example.com/");
  EXPECT_FALSE(raw->ok());
  EXPECT_EQ(raw->json(),
            R"("invalid args `url` for command `open_external`: command open_external expected a )"
            R"(value for key url but the IPC call used a bytes payload")");
  EXPECT_TRUE(opened().empty());
}

}  // namespace
}  // namespace quorvel::commands::testing
