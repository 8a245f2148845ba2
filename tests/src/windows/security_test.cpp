// What a shell window's web view may do: the application's origin, navigations, new windows, permission
// requests and the browser features switched off.

#include <gtest/gtest.h>

#include "src/config/init_script.hpp"
#include "src/support/windows_fixture.hpp"
#include "src/windows/security.hpp"

namespace quorvel::windows::testing {
namespace {

using platform::PermissionKind;
using platform::PermissionState;

// Logger target that every warning check in this file filters on, so a warning logged under any
// other target is not counted.
constexpr std::string_view kSecurityLog = "quorvel_desktop_lib::security";

// Each test gets a freshly built fixture, and failures injected with h.fail before shell_window
// apply to that window's creation and hardening.
class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override { h.build(); }

  // A window built the way the shell builds its own.
  framework::Window shell_window(const std::string& label = "main") {
    framework::WindowSettings settings;
    settings.label = label;
    // The init script goes into the settings before creation, as in the shell, so hardening runs
    // on a window that already carries it.
    config::config_init_script(h.app(), settings);
    auto made = h.app().create_window(std::move(settings));
    EXPECT_TRUE(made) << made.error().message;
    // Hardening runs only after the window exists: the settings and the permission handler tested
    // below are applied here, and failures injected on "webview.*" surface at this call.
    security_harden_webview(*made);
    return *made;
  }

  WindowsFixture h;
};

// The cases show the rules: the host is compared without case (WEBUI), any explicit port is
// refused even on the right host, http and https need exactly webui.localhost, the webui scheme
// needs host localhost, and only the exact text about:blank passes, so about:srcdoc and
// about:blank#x do not.
TEST(SecurityOrigin, OnlyTheAssetOriginWithoutAPortIsTheApplication) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://webui.localhost/", true},
      {"https://webui.localhost/inbox?x=1", true},
      {"http://WEBUI.localhost/", true},
      {"webui://localhost/index.html", true},
      {"about:blank", true},
      {"http://webui.localhost:8080/", false},
      {"https://webui.localhost:8443/", false},
      {"webui://localhost:9000/", false},
      {"webui://other/", false},
      {"http://localhost/", false},
      {"http://webui.localhost.evil.example/", false},
      {"ftp://webui.localhost/", false},
      {"about:srcdoc", false},
      {"about:blank#x", false},
      {"quorvel-app://localhost/x", false},
  };
  for (const auto& [text, expected] : cases) {
    auto url = base::Url::parse(text);
    // Every text has to parse, the about: forms included; a parse failure would stop the whole
    // test rather than count as not the application.
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(security_is_app_origin(*url), expected) << text;
  }
}

TEST_F(SecurityTest, NavigationsStayInsideTheApplication) {
  shell_window();
  auto& page = h.page("main");
  struct Case {
    std::string url;
    bool allowed;
    std::string blocked_scheme;  // the scheme named by the warning, when one is expected
  };
  const std::vector<Case> cases = {
      {"http://webui.localhost/settings", true, ""},
      {"about:blank", true, ""},
      {"quorvel-app://localhost/anything", true, ""},
      {"quorvel-app://elsewhere/anything", false, "quorvel-app"},
      {"http://example.com/", false, "http"},
      {"http://webui.localhost:8080/", false, "http"},
      {"file:///etc/passwd", false, "file"},
      {"about:srcdoc", false, "about"},
      {"https://app.quorvel.example/records/1", false, ""},
      {"mailto:someone@example.com", false, ""},
  };
  for (const auto& c : cases) {
    // Cleared per case so that each warning check sees only the messages of its own navigation.
    h.logs.clear();
    EXPECT_EQ(page.navigate_from_page(c.url), c.allowed) << c.url;
    const auto warnings = h.logs.messages(log::Level::warn, kSecurityLog);
    if (c.blocked_scheme.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.url;
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{"blocked navigation to a " + c.blocked_scheme + " URL"})
          << c.url;
    }
  }
  // The outside pages went to the browser, and nothing else did.
  EXPECT_EQ(h.opener->requests(),
            (std::vector<framework::OpenRequest>{
                {framework::OpenRequest::Kind::open, "https://app.quorvel.example/records/1", std::nullopt},
                {framework::OpenRequest::Kind::open, "mailto:someone@example.com", std::nullopt}}));
  // A refused navigation leaves the page where it was, so the address is that of the third case,
  // the last one allowed.
  EXPECT_EQ(page.url(), "quorvel-app://localhost/anything");  // the last navigation that was let through
}

// A failing opener does not turn a refusal into an allowance: both the navigation and the later
// new-window request stay refused.
TEST_F(SecurityTest, AnOutsidePageThatCannotBeOpenedIsStillKeptOut) {
  shell_window();
  h.opener->fail_next();
  EXPECT_FALSE(h.page("main").navigate_from_page("https://example.com/"));
  EXPECT_EQ(h.page("main").open_window("https://example.com/"), platform::NewWindowAnswer::deny);
  EXPECT_EQ(h.opener->requests().size(), 1u);
}

// Every new-window request is denied whatever its URL or features; application, about and
// javascript URLs reach no opener, while the https and mailto ones are forwarded as plain open
// requests and no second desktop window appears.
TEST_F(SecurityTest, ThePageOpensNoWindowOfItsOwn) {
  shell_window();
  auto& page = h.page("main");
  EXPECT_EQ(page.open_window("about:blank"), platform::NewWindowAnswer::deny);
  EXPECT_EQ(page.open_window("http://webui.localhost/inbox", "width=300"), platform::NewWindowAnswer::deny);
  EXPECT_EQ(page.open_window("javascript:alert(1)"), platform::NewWindowAnswer::deny);
  EXPECT_TRUE(h.opener->requests().empty());
  EXPECT_EQ(page.open_window("https://example.com/page"), platform::NewWindowAnswer::deny);
  EXPECT_EQ(page.open_window("mailto:a@example.com"), platform::NewWindowAnswer::deny);
  EXPECT_EQ(h.opener->requests(),
            (std::vector<framework::OpenRequest>{
                {framework::OpenRequest::Kind::open, "https://example.com/page", std::nullopt},
                {framework::OpenRequest::Kind::open, "mailto:a@example.com", std::nullopt}}));
  EXPECT_EQ(h.desktop.windows().size(), 1u);
}

// Only microphone and clipboard_read are allowed, and only from the application origin; no case
// yields default_state, so the user is never asked. An empty or unparsable URI, another host, or a
// port on the right host is denied.
TEST_F(SecurityTest, PermissionsAreGrantedToTheApplicationAloneAndNeverAsked) {
  shell_window();
  auto& page = h.page("main");
  const std::string app = "http://webui.localhost/";
  struct Case {
    PermissionKind kind;
    std::optional<std::string> uri;  // none: the page's own address
    PermissionState expected;
  };
  const std::vector<Case> cases = {
      {PermissionKind::microphone, std::nullopt, PermissionState::allow},
      {PermissionKind::clipboard_read, app + "chat", PermissionState::allow},
      {PermissionKind::camera, std::nullopt, PermissionState::deny},
      {PermissionKind::notifications, app, PermissionState::deny},
      {PermissionKind::geolocation, app, PermissionState::deny},
      {PermissionKind::unknown, app, PermissionState::deny},
      {PermissionKind::microphone, "https://other.example/", PermissionState::deny},
      {PermissionKind::microphone, "http://webui.localhost:8080/", PermissionState::deny},
      {PermissionKind::microphone, "not a url", PermissionState::deny},
      {PermissionKind::clipboard_read, "", PermissionState::deny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page.request_permission(c.kind, c.uri), c.expected)
        << static_cast<int>(c.kind) << " " << c.uri.value_or("<page>");
  }
}

TEST_F(SecurityTest, ARequestThatCannotBeReadIsLeftUntouched) {
  shell_window();
  // A camera request from elsewhere would be denied; unread, it is not decided at all.
  for (const char* unreadable : {"webview.permission_kind", "webview.permission_uri"}) {
    h.fail(unreadable, "main");
    EXPECT_EQ(h.page("main").request_permission(PermissionKind::camera, "https://other.example/"),
              PermissionState::default_state)
        << unreadable;
  }
  EXPECT_EQ(h.page("main").request_permission(PermissionKind::camera, "https://other.example/"),
            PermissionState::deny);
}

TEST_F(SecurityTest, BrowserFeaturesAreSwitchedOff) {
  shell_window();
  // After hardening, all four settings flags are false.
  EXPECT_EQ(*h.page("main").settings(), (platform::WebViewSettings{false, false, false, false}));
}

// Only the refused setting keeps its default true; the others are still switched off, and the
// permission handler is still installed, as the allowed microphone shows.
TEST_F(SecurityTest, OneRefusedSettingLeavesTheOthersOff) {
  h.fail("webview.pinch_zoom", "main");
  shell_window();
  EXPECT_EQ(*h.page("main").settings(), (platform::WebViewSettings{false, false, false, true}));
  EXPECT_EQ(h.page("main").request_permission(PermissionKind::microphone), PermissionState::allow);
}

// When the settings cannot be read, none is changed (all stay true), yet the permission handler is
// installed anyway and denies the camera.
TEST_F(SecurityTest, UnreadableSettingsStillGetThePermissionHandler) {
  h.fail("webview.settings", "main");
  shell_window();
  EXPECT_EQ(*h.page("main").settings(), (platform::WebViewSettings{true, true, true, true}));
  EXPECT_EQ(h.page("main").request_permission(PermissionKind::camera), PermissionState::deny);
}

// The warning carries the platform's error text; without a handler, requests stay undecided, and
// the window remains usable.
TEST_F(SecurityTest, ARefusedPermissionHandlerIsLoggedAndTheWindowStays) {
  h.fail("webview.set_permission_handler", "main");
  auto window = shell_window();
  EXPECT_TRUE(h.logs.contains(log::Level::warn, kSecurityLog,
                              "couldn't install the WebView2 permission handler: emulated failure of "
                              "webview.set_permission_handler"));
  EXPECT_EQ(h.page("main").request_permission(PermissionKind::microphone), PermissionState::default_state);
  EXPECT_TRUE(window.show());
}

// Only the prefix is checked because the rest of the message is the platform's error text for the
// destroyed window.
TEST_F(SecurityTest, HardeningAWindowThatIsGoneIsLogged) {
  auto window = shell_window("popout-x");
  ASSERT_TRUE(window.destroy());
  security_harden_webview(window);
  const auto warnings = h.logs.messages(log::Level::warn, kSecurityLog);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("couldn't harden the webview: ")) << warnings[0];
}

}  // namespace
}  // namespace quorvel::windows::testing
