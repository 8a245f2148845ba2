// Quick chat: its window, where it comes up, the shortcut that toggles it and its errors, and the two
// commands of its web UI.

#include <gtest/gtest.h>

#include "framework/accelerator.hpp"
#include "src/support/windows_fixture.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/quickchat.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::windows::testing {
namespace {

using namespace std::chrono_literals;

// Log target that the tests search for quick chat messages.
constexpr std::string_view kWindowsLog = "quorvel_desktop_lib::windows";

framework::Accelerator accelerator(std::string_view text) {
  // The shortcut text is expected to parse; a parse failure is reported against that text.
  auto parsed = framework::parse_accelerator(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

class QuickChatTest : public ::testing::Test {
 protected:
  // Two monitors are set before build: the left one at scale 1.0 and the right one, starting at x
  // 1920, at scale 1.5.
  void SetUp() override {
    h.desktop.set_monitors(
        {platform::Monitor{"left", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0},
         platform::Monitor{"right", {1920, 0}, {2560, 1440}, {1920, 0}, {2560, 1400}, 1.5}});
  }

  // build also registers the quick chat shortcut. create builds the window and listens for its
  // shown event. press pumps after the key so the handler has run before the test checks.
  void build(WindowsFixtureOptions options = {}) {
    h.build(std::move(options));
    ASSERT_TRUE(quickchat_register_shortcut(h.app()));
  }

  void create() {
    quickchat_create_window(h.app());
    ASSERT_TRUE(h.native("quickchat"));
    h.listen("quickchat", "quorvel://quickchat-shown");
  }

  void press(std::string_view shortcut = "Control+Shift+Space") {
    EXPECT_TRUE(h.hotkeys->press(accelerator(shortcut)));
    h.pump();
  }

  // False when the window was never created.
  bool shown() { return h.native("quickchat") && h.native("quickchat")->visible(); }

  WindowsFixture h;
};

TEST_F(QuickChatTest, TheWindowIsASmallFloatingPanelBuiltHidden) {
  build();
  create();
  const auto& o = h.native("quickchat")->options();
  EXPECT_EQ(o.title, "Quick Chat");
  EXPECT_EQ(o.inner_size, (platform::LogicalSize{680, 132}));
  EXPECT_EQ(o.max_inner_size, (platform::LogicalSize{680, 560}));
  EXPECT_FALSE(o.min_inner_size);
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.transparent);
  EXPECT_EQ(o.effect, platform::WindowEffect::acrylic);
  EXPECT_EQ(o.corner_radius, 12.0);
  EXPECT_TRUE(o.shadow);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.background_color);
  EXPECT_FALSE(o.theme);
  EXPECT_EQ(h.page("quickchat").url(), "http://webui.localhost/desktop/quick-chat");
  EXPECT_EQ(*h.page("quickchat").settings(), (platform::WebViewSettings{false, false, false, false}));

  // Creating again does not add a second window.
  quickchat_create_window(h.app());
  EXPECT_EQ(h.desktop.windows().size(), 1u);
}

TEST_F(QuickChatTest, ItComesUpOnTheMonitorUnderThePointer) {
  build();
  create();
  struct Case {
    std::optional<platform::PhysicalPosition> pointer;
    platform::PhysicalPosition expected;
  };
  const std::vector<Case> cases = {
      {platform::PhysicalPosition{960, 540}, {620, 237}},
      {platform::PhysicalPosition{3000, 700}, {2690, 316}},
      // Off every monitor, or unreadable: the monitor quick chat is on now (the right one, from the case
      // before).
      {platform::PhysicalPosition{-5000, 0}, {2690, 316}},
      {std::nullopt, {2690, 316}},
  };
  for (const auto& c : cases) {
    h.desktop.set_cursor_position(c.pointer);
    quickchat_show(h.app());
    EXPECT_TRUE(shown());
    EXPECT_EQ(h.native("quickchat")->position(), c.expected);
    quickchat_hide_window(h.app());
  }
}

TEST_F(QuickChatTest, TheShortcutTogglesQuickChatAndReleasesDoNothing) {
  build();
  create();
  // A press shows, focuses and emits the shown event with a null payload. The fixture clock does
  // not move, so the logged time is 0 ms.
  press();
  EXPECT_TRUE(shown());
  EXPECT_EQ(h.desktop.focused(), "quickchat");
  EXPECT_EQ(h.page("quickchat").event_payloads("quorvel://quickchat-shown"),
            std::vector<std::string>{"null"});
  EXPECT_TRUE(h.logs.contains(log::Level::info, kWindowsLog, "quick chat shown in 0 ms"));

  // A key release is accepted but leaves the window as it was.
  EXPECT_TRUE(h.hotkeys->release(accelerator("Control+Shift+Space")));
  h.pump();
  EXPECT_TRUE(shown());

  // The web UI grew the window; hiding puts the size back.
  ASSERT_TRUE(h.app().window("quickchat")->set_size(platform::LogicalSize{680, 400}));
  // A second press hides it, and hiding restores the 680 × 132 size.
  press();
  EXPECT_FALSE(shown());
  EXPECT_EQ(h.native("quickchat")->size(), (platform::PhysicalSize{680, 132}));
}

TEST_F(QuickChatTest, TheFirstShowCreatesTheWindow) {
  build();
  // Without create, the press schedules the window's creation, which the zero advance then runs.
  press();
  h.advance(0s);
  EXPECT_TRUE(shown());
}

TEST_F(QuickChatTest, SignedOutTheShortcutBringsUpTheMainWindow) {
  WindowsFixtureOptions options;
  options.signed_in = false;
  build(std::move(options));
  ASSERT_TRUE(window_create_main(h.app()));
  ASSERT_TRUE(h.call("main", "app_ready")->ok());
  ASSERT_TRUE(h.app().window("main")->hide());
  // Signed out, the press shows the hidden main window and never creates quick chat.
  press();
  h.advance(0s);
  EXPECT_TRUE(h.native("main")->visible());
  EXPECT_FALSE(h.native("quickchat"));
}

TEST_F(QuickChatTest, LosingTheFocusOrTheHideCommandHidesIt) {
  build();
  create();
  quickchat_show(h.app());
  h.pump();
  // Losing focus hides the window. The hide command replies null and hides it too.
  h.native("quickchat")->user_unfocus();
  h.pump();
  EXPECT_FALSE(shown());

  quickchat_show(h.app());
  auto reply = h.call("quickchat", "quickchat_hide");
  EXPECT_EQ(reply->json(), "null");
  EXPECT_FALSE(shown());
}

TEST_F(QuickChatTest, WhenNotAllowedThereIsNoWindowAndNoShortcut) {
  WindowsFixtureOptions options;
  // With quick chat disabled, no shortcut is registered, no error is recorded, and both create and
  // show do nothing.
  options.config.quick_chat_enabled = false;
  build(std::move(options));
  EXPECT_TRUE(h.hotkeys->registered().empty());
  EXPECT_EQ(quickchat_shortcut_error(), std::nullopt);
  quickchat_create_window(h.app());
  quickchat_show(h.app());
  h.advance(0s);
  EXPECT_FALSE(h.native("quickchat"));
}

TEST_F(QuickChatTest, ShortcutErrorsAreToldApartAndRemembered) {
  build();
  EXPECT_EQ(h.hotkeys->registered(), std::set<framework::Accelerator>{accelerator("Control+Shift+Space")});

  struct Case {
    std::string shortcut;
    std::optional<std::string> error;
  };
  // Alt+Q is marked as held elsewhere, so registering it fails as taken rather than as invalid.
  h.hotkeys->take(accelerator("Alt+Q"));
  // The order matters: each case registers over whatever the previous case left. Syntax errors and
  // an empty shortcut share one message, a taken shortcut has another, and a success clears the
  // remembered error.
  const std::vector<Case> cases = {
      {"Control+Shift+Nope", "That shortcut isn't valid. Try another one."},
      {"", "That shortcut isn't valid. Try another one."},
      {"Alt+Q", "That shortcut is used by another app."},
      {"CmdOrCtrl+Alt+K", std::nullopt},
  };
  for (const auto& c : cases) {
    h.logs.clear();
    h.app().state<ConfigState>().prefs.lock()->quick_chat_shortcut = c.shortcut;
    auto outcome = quickchat_register_shortcut(h.app());
    EXPECT_EQ(outcome.has_value(), !c.error) << c.shortcut;
    EXPECT_EQ(quickchat_shortcut_error(), c.error) << c.shortcut;
    if (c.error) {
      EXPECT_EQ(outcome.error(), command_error_new(error_code::kShortcut, *c.error));
      // The shortcut held before is let go first.
      EXPECT_TRUE(h.hotkeys->registered().empty()) << c.shortcut;
    } else {
      EXPECT_EQ(h.hotkeys->registered(), std::set<framework::Accelerator>{accelerator(c.shortcut)});
    }
  }
  // Logs are cleared each round, so this only covers the final successful case. Registering Alt+Q
  // again from a held shortcut then logs exactly one warning.
  EXPECT_TRUE(h.logs.messages(log::Level::warn, kWindowsLog).empty());
  h.app().state<ConfigState>().prefs.lock()->quick_chat_shortcut = "Alt+Q";
  (void)quickchat_register_shortcut(h.app());
  const auto warnings = h.logs.messages(log::Level::warn, kWindowsLog);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("couldn't register the quick chat shortcut: ")) << warnings[0];
}

TEST_F(QuickChatTest, ContinuingOpensTheConversationInTheMainWindow) {
  build();
  create();
  auto main = window_create_main(h.app());
  ASSERT_TRUE(main);
  h.listen("main", "quorvel://deep-link");
  quickchat_show(h.app());

  // Continuing hides quick chat at once and replies null.
  auto reply = h.call("quickchat", "quickchat_continue", R"({"conversationId":"c-12_AB"})");
  ASSERT_TRUE(reply->ok()) << reply->json();
  EXPECT_EQ(reply->json(), "null");
  EXPECT_FALSE(shown());
  // Not ready yet: the deep link waits for the main window's web UI.
  EXPECT_TRUE(h.page("main").event_payloads("quorvel://deep-link").empty());
  ASSERT_TRUE(h.call("main", "app_ready")->ok());
  EXPECT_TRUE(h.native("main")->visible());
  // After app_ready, the main window is visible and gets one deep link: the id is put under
  // /kestrin/c/ and percent-encoded into the open link's path.
  const auto links = h.page("main").event_payloads("quorvel://deep-link");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(links[0]),
            (nlohmann::json{{"url", "quorvel://open?path=%2Fkestrin%2Fc%2Fc-12_AB"},
                            {"path", "/kestrin/c/c-12_AB"},
                            {"query", nlohmann::json::object()},
                            {"source", "scheme"}}));
}

TEST_F(QuickChatTest, OnlyPlainConversationIdsAreContinued) {
  build();
  create();
  quickchat_show(h.app());
  // Refused ids include empty, a dot, a slash, non-ASCII bytes, a space, a percent sign and
  // "../x". The accepted c-12_AB has letters, digits, a hyphen and an underscore.
  for (const std::string id : {"", "a.b", "a/b", "caf\xC3\xA9", "a b", "a%2Fb", "../x"}) {
    auto reply = h.call("quickchat", "quickchat_continue", nlohmann::json{{"conversationId", id}}.dump());
    EXPECT_FALSE(reply->ok()) << id;
    EXPECT_EQ(reply->json(), R"({"code":"not_allowed","message":"That conversation can't be opened."})")
        << id;
  }
  // A refusal leaves quick chat shown and creates no main window, even after pending tasks run.
  EXPECT_TRUE(shown());
  EXPECT_FALSE(h.native("main"));
  h.advance(0s);
  EXPECT_FALSE(h.native("main"));
}

}  // namespace
}  // namespace quorvel::windows::testing
