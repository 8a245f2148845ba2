// Pop-outs: which routes may be popped out, the address each loads, labels, titles, the cascade from the
// main window and the saved geometry.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/url.hpp"
#include "runtime/runtime.hpp"
#include "src/support/windows_fixture.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/popout.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::windows::testing {
namespace {

using namespace std::chrono_literals;

// SetUp builds the fixture before each test. open fails the test on a refusal but keeps running,
// returning an empty label, and counter reads the popout counter kept in WindowsState.
class PopoutTest : public ::testing::Test {
 protected:
  void SetUp() override { h.build(); }

  std::string open(std::string route, std::optional<std::string> title = std::nullopt,
                   std::optional<prefs::SavedPopoutWindow> geometry = std::nullopt) {
    auto label = window_open_popout(h.app(), std::move(route), std::move(title), std::move(geometry));
    EXPECT_TRUE(label) << label.error().message;
    return label.value_or("");
  }

  // The counter advances for each attempt that reaches window creation, including one that fails
  // (see ABuildFailure), but not for a refused route.
  uint64_t counter() { return h.app().state<WindowsState>().popout_counter; }

  // The main window at (100, 100) on one monitor of scale 1.5.
  void main_at_100_on_scale_1_5() {
    h.desktop.set_monitors({platform::Monitor{"big", {0, 0}, {2560, 1440}, {0, 0}, {2560, 1400}, 1.5}});
    auto main = window_create_main(h.app());
    ASSERT_TRUE(main);
    // The main window's position is physical, so the cascade below is in physical pixels.
    ASSERT_TRUE(main->set_position(platform::PhysicalPosition{100, 100}));
  }

  WindowsFixture h;
};

TEST_F(PopoutTest, OnlyRoutesInsideTheWebUiArePoppedOut) {
  // Accepted routes start with "/" and contain no "..". A single dot inside a segment is allowed.
  for (const std::string route : {"/", "/inbox?filter=unread", "/kestrin/c/42#latest", "/a.b/c"}) {
    EXPECT_TRUE(window_open_popout(h.app(), route, std::nullopt, std::nullopt)) << route;
  }
  EXPECT_EQ(counter(), 4u);
  // Refused: empty, no leading slash, a full URL, a scheme-relative "//" route, and ".." anywhere,
  // even inside a segment or in the query.
  for (const std::string route :
       {"", "inbox", "https://evil.example/", "//evil.example/x", "/a/../b", "/..", "/a..b", "/x?y=.."}) {
    auto refused = window_open_popout(h.app(), route, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused) << route;
    EXPECT_EQ(refused.error(), command_error_new(error_code::kNotAllowed, "That page can't be popped out."))
        << route;
  }
  // Refusals neither move the counter nor build windows: four windows for the four accepted
  // routes.
  EXPECT_EQ(counter(), 4u);
  EXPECT_EQ(h.desktop.windows().size(), 4u);
}

TEST(PopoutUrl, TheRouteIsAlwaysAPathOfTheApplication) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "http://webui.localhost/"},
      {"/inbox?filter=unread&x=1", "http://webui.localhost/inbox?filter=unread&x=1"},
      {"/\\evil.example", "http://webui.localhost/%5Cevil.example"},
      {"/https://evil.example/", "http://webui.localhost/https://evil.example/"},
      {"/@evil.example", "http://webui.localhost/@evil.example"},
      {"/a b/%41%zz", "http://webui.localhost/a%20b/%41%25zz"},
      {"/x#one#two", "http://webui.localhost/x#one%23two"},
      {"/caf\xC3\xA9|<>", "http://webui.localhost/caf%C3%A9%7C%3C%3E"},
  };
  for (const auto& [route, url] : cases) {
    EXPECT_EQ(popout_url(route), url) << route;
    // Parsing the result back shows the origin is the application's for every case.
    auto parsed = base::Url::parse(popout_url(route));
    ASSERT_TRUE(parsed) << route;
    EXPECT_EQ(parsed->origin(), "http://webui.localhost") << route;
  }
}

TEST_F(PopoutTest, AHostileRouteLoadsInsideTheApplication) {
  const std::string label = open("/\\evil.example");
  EXPECT_EQ(h.page(label).url(), "http://webui.localhost/%5Cevil.example");
  // Loading such a route is not treated as a security event: nothing is logged at warn to the
  // security target.
  EXPECT_TRUE(h.logs.messages(log::Level::warn, "quorvel_desktop_lib::security").empty());
}

TEST_F(PopoutTest, EachPopoutHasAFreshLabelAndItsTitle) {
  // A label is "popout-" plus 32 lowercase hex digits, and five opens of the same route give five
  // distinct labels.
  const std::regex form("popout-[0-9a-f]{32}");
  std::set<std::string> labels;
  for (int i = 0; i < 5; ++i) labels.insert(open("/"));
  EXPECT_EQ(labels.size(), 5u);
  for (const auto& label : labels) EXPECT_TRUE(std::regex_match(label, form)) << label;

  const std::string untitled = open("/inbox");
  // With no title given, the window is titled "Quorvel".
  EXPECT_EQ(h.native(untitled)->title(), "Quorvel");
  const std::string titled = open("/inbox", "Dashboards");
  EXPECT_EQ(h.native(titled)->title(), "Dashboards");
}

TEST_F(PopoutTest, APopoutIsBuiltHiddenWithoutTitleBarAndShowsOnAppReady) {
  // The light theme preference shows up as the light theme and an opaque white background.
  h.app().state<ConfigState>().prefs.lock()->theme = "light";
  const std::string label = open("/inbox");
  const auto& o = h.native(label)->options();
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.decorations);
  EXPECT_FALSE(o.transparent);
  EXPECT_TRUE(o.resizable);
  EXPECT_TRUE(o.maximizable);
  EXPECT_FALSE(o.effect);  // opaque: not the main window's Mica
  EXPECT_TRUE(o.shadow);
  EXPECT_TRUE(o.drag_drop);
  EXPECT_FALSE(o.skip_taskbar);
  EXPECT_EQ(o.inner_size, (platform::LogicalSize{1000, 720}));
  EXPECT_EQ(o.min_inner_size, (platform::LogicalSize{960, 600}));
  EXPECT_FALSE(o.max_inner_size);
  EXPECT_EQ(o.background_color, (platform::Color{255, 255, 255, 255}));
  EXPECT_EQ(o.theme, platform::Theme::light);
  EXPECT_FALSE(o.position);  // no main window to cascade from
  EXPECT_EQ(h.page(label).url(), "http://webui.localhost/inbox");
  EXPECT_EQ(*h.page(label).settings(), (platform::WebViewSettings{false, false, false, false}));

  // Ten seconds passing does not show the window; only the web UI's app_ready call does.
  h.advance(10s);
  EXPECT_FALSE(h.native(label)->visible());
  ASSERT_TRUE(h.call(label, "app_ready")->ok());
  EXPECT_TRUE(h.native(label)->visible());
}

// Each popout sits 36 physical pixels further down and right of the main window at 100: 136, 172,
// 208, and the tenth at 100 + 36 × 10 = 460. The eleventh starts again at the first step.
TEST_F(PopoutTest, PopoutsCascadeFromTheMainWindowAndStartAgainAfterTen) {
  main_at_100_on_scale_1_5();
  std::vector<platform::PhysicalPosition> positions;
  for (int i = 0; i < 11; ++i) positions.push_back(h.native(open("/"))->position());
  EXPECT_EQ(positions[0], (platform::PhysicalPosition{136, 136}));
  EXPECT_EQ(positions[1], (platform::PhysicalPosition{172, 172}));
  EXPECT_EQ(positions[2], (platform::PhysicalPosition{208, 208}));
  EXPECT_EQ(positions[9], (platform::PhysicalPosition{460, 460}));
  EXPECT_EQ(positions[10], positions[0]);
}

// When the main window's scale factor can't be read, the popout gets no position and the platform
// places it.
TEST_F(PopoutTest, AMainWindowThatCannotBeAskedLeavesThePlacementToThePlatform) {
  main_at_100_on_scale_1_5();
  h.fail("window.scale_factor", "main");
  EXPECT_FALSE(h.native(open("/"))->options().position);
  // The refused query still used up a step of the cascade.
  EXPECT_EQ(h.native(open("/"))->position(), (platform::PhysicalPosition{172, 172}));
}

// Width and height are raised to the 960 × 600 minimum independently, so 1200 × 10 becomes 1200 ×
// 600. An infinite or NaN size falls back to the minimum. The saved logical position 40, 50 is
// used even though a main window exists to cascade from.
TEST_F(PopoutTest, SavedGeometryIsRaisedToTheMinimumSize) {
  struct Case {
    prefs::SavedPopoutWindow saved;
    platform::LogicalSize size;
  };
  const std::vector<Case> cases = {
      {{"/a", 40, 50, 800, 500}, {960, 600}},
      {{"/b", 40, 50, 1200, 900}, {1200, 900}},
      {{"/c", 40, 50, 1200, 10}, {1200, 600}},
      {{"/d", 40, 50, std::numeric_limits<double>::infinity(), std::nan("")}, {960, 600}},
  };
  main_at_100_on_scale_1_5();
  for (const auto& c : cases) {
    const std::string label = open(c.saved.route, std::nullopt, c.saved);
    const auto& o = h.native(label)->options();
    EXPECT_EQ(o.inner_size, c.size) << c.saved.route;
    EXPECT_EQ(o.position, (platform::LogicalPosition{40, 50})) << c.saved.route;
  }
}

TEST_F(PopoutTest, ABuildFailureIsAnInternalErrorAndStillCounts) {
  // Failing creation for labels starting with "popout-" yields an internal error, yet the counter
  // still reaches 1.
  h.fail("window.create", "popout-");
  auto failed = window_open_popout(h.app(), "/", std::nullopt, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_STREQ(failed.error().code, error_code::kInternal);
  EXPECT_EQ(counter(), 1u);
}

TEST_F(PopoutTest, TheCommandAnswersTheLabelOrTheRefusal) {
  ASSERT_TRUE(window_create_main(h.app()));
  // The command replies with the new label as a JSON string, and a null title gets the default
  // title.
  auto reply = h.call("main", "window_popout", R"({"route":"/inbox","title":null})");
  ASSERT_TRUE(reply->ok()) << reply->json();
  const std::string label = nlohmann::json::parse(reply->json()).get<std::string>();
  ASSERT_TRUE(h.native(label));
  EXPECT_EQ(h.native(label)->title(), "Quorvel");

  reply = h.call("main", "window_popout", R"({"route":"inbox","title":"Inbox"})");
  EXPECT_FALSE(reply->ok());
  // A refusal is serialized as an object holding its code and message.
  EXPECT_EQ(reply->json(), R"({"code":"not_allowed","message":"That page can't be popped out."})");
}

TEST_F(PopoutTest, TheNewWindowTaskLogsWhatFails) {
  h.fail("window.create", "popout-");
  h.app().runtime().spawn(window_new_window_task(h.app(), "/"));
  // Advancing by zero runs the spawned task. Its failure is logged at warn with the user-facing
  // message rather than returned.
  h.advance(0s);
  EXPECT_TRUE(
      h.logs.contains(log::Level::warn, "quorvel_desktop_lib::windows",
                      "couldn't open a new window: Something went wrong in the Quorvel app. Try again."));
  h.app().runtime().spawn(window_new_window_task(h.app(), "/"));
  h.advance(0s);
  EXPECT_EQ(h.desktop.windows().size(), 1u);
}

}  // namespace
}  // namespace quorvel::windows::testing
