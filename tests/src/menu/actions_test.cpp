// What each menu id does: windows brought forward or closed, events for the web UI, zoom steps, the
// notification pause, the documentation page, quitting, and the forwarding of the web UI's own ids.

#include "src/menu/actions.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "src/support/menu_fixture.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/quickchat.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::menu {
namespace {

using namespace std::chrono_literals;
using testing::MenuFixture;

// choose() runs the menu handler and then advances the clock by zero so posted tasks run before
// the checks.
class MenuActionsTest : public ::testing::Test {
 protected:
  void choose(const std::string& id) {
    menu_handle_event(f.app(), id);
    f.advance(0s);
  }
  // The WindowsState shared by the window code; its queue and main_ready flag decide whether web
  // UI events wait.
  windows::WindowsState& windows() { return f.app().state<windows::WindowsState>(); }
  // The main window, built as the program builds it, its web UI ready.
  void ready_main() {
    // Sets main_ready by hand, as the main window's web UI would once loaded.
    ASSERT_TRUE(windows::window_create_main(f.app()));
    windows().main_ready = true;
  }
  std::shared_ptr<platform::emulated::EmulatedWindow> native(const std::string& label) {
    return f.h.desktop.window(label);
  }
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    // Renders each queued entry as "event payload" so the whole queue compares as strings.
    for (const auto& entry : *windows().queue.lock()) out.push_back(entry.event + " " + entry.payload.dump());
    return out;
  }
  std::size_t popouts() {
    std::size_t count = 0;
    // Pop-outs are counted by their "popout-" label prefix.
    for (const auto& window : f.h.desktop.windows()) count += window->name().starts_with("popout-");
    return count;
  }
  double zoom(const std::string& label) { return *native(label)->page().zoom(); }

  MenuFixture f;
};

TEST_F(MenuActionsTest, MainWindowItemsShowItAndQueueTheirEventUntilItsWebUiIsReady) {
  // With no main window, tray.open builds one.
  choose("tray.open");
  ASSERT_TRUE(native("main"));  // built, hidden until its web UI is ready

  for (const char* id : {"app.about", "app.settings", "tray.settings", "tray.inbox"}) choose(id);
  // The web UI is not ready, so events queue in order. tray.settings is queued as app.settings,
  // and tray.inbox becomes a notification tap on /inbox with a null id.
  EXPECT_EQ(queued(), (std::vector<std::string>{
                          R"(quorvel://menu {"id":"app.about"})",
                          R"(quorvel://menu {"id":"app.settings"})",
                          R"(quorvel://menu {"id":"app.settings"})",
                          R"(quorvel://notification-tap {"deepLink":"/inbox","id":null})",
                      }));

  // Once ready, the same item shows and focuses the window.
  windows().main_ready = true;
  choose("tray.open");
  EXPECT_TRUE(native("main")->visible());
  EXPECT_TRUE(native("main")->focused());
}

TEST_F(MenuActionsTest, TheDocumentationOpensOnceInTheBrowser) {
  choose("help.docs");
  ASSERT_EQ(f.opener->requests().size(), 1u);
  EXPECT_EQ(f.opener->requests()[0].target, "https://docs.quorvel.com/docs/guide/desktop-app");
  f.opener->fail_next();
  choose("help.docs");  // a failure is ignored
}

TEST_F(MenuActionsTest, QuitAsksToExitWithZero) {
  std::optional<int> requested;
  // Posted so the handler runs inside the loop, where the exit request reaches the run-event
  // callback.
  f.app().post([&] { menu_handle_event(f.app(), "tray.quit"); });
  const int code = f.app().run_return([&](const framework::App&, const framework::RunEvent& event) {
    if (event.kind() == framework::RunEvent::Kind::exit_requested) requested = event.code();
  });
  EXPECT_EQ(requested, 0);
  EXPECT_EQ(code, 0);
}

TEST_F(MenuActionsTest, PauseItemsPauseNotifications) {
  choose("tray.pause.1h");
  // No time passes between the choice and the check, so one hour is exactly now plus 3,600,000 ms.
  EXPECT_EQ(f.config().prefs.lock()->notifications_paused_until, base::now_ms() + 3'600'000);
  choose("tray.pause.off");
  EXPECT_EQ(f.config().prefs.lock()->notifications_paused_until, std::nullopt);
  // Only checks that the pause is in force, without an exact end time.
  choose("tray.pause.tomorrow");
  EXPECT_TRUE(prefs_notifications_paused(f.config()));
}

TEST_F(MenuActionsTest, NewWindowOpensOnePopOutOnTheStartPage) {
  ready_main();
  // Opens one pop-out on the web UI root, checked through its page URL.
  choose("file.newWindow");
  ASSERT_EQ(popouts(), 1u);
  for (const auto& window : f.h.desktop.windows()) {
    if (window->name().starts_with("popout-")) {
      EXPECT_EQ(window->page().url(), "http://webui.localhost/");
    }
  }
}

TEST_F(MenuActionsTest, QuickChatItemsToggleItOnce) {
  f.sign_in(true);  // signed out, quick chat brings up the main window instead
  // Builds the quick chat window; the zero advance lets its creation finish.
  windows::quickchat_create_window(f.app());
  f.advance(0s);
  ASSERT_TRUE(native("quickchat"));
  // The tray item and the file item toggle the same window, first showing it, then hiding it.
  choose("tray.quickchat");
  EXPECT_TRUE(native("quickchat")->visible());
  choose("file.quickChat");
  EXPECT_FALSE(native("quickchat")->visible());
}

TEST_F(MenuActionsTest, CloseWindowClosesTheFocusedWindowButNeverQuickChat) {
  choose("file.closeWindow");  // no window at all: nothing

  ready_main();
  f.h.window("popout-1");
  f.h.window("quickchat");
  // The focused pop-out is destroyed, not hidden.
  native("popout-1")->user_focus();
  choose("file.closeWindow");
  EXPECT_FALSE(native("popout-1"));

  // Quick chat is focused, but focus lookup skips it and falls back to main, whose close hides it
  // to the tray.
  native("quickchat")->user_focus();
  ASSERT_TRUE(f.app().window("main")->show());
  choose("file.closeWindow");  // the main window: its close hides it to the tray
  EXPECT_TRUE(native("quickchat"));
  ASSERT_TRUE(native("main"));
  EXPECT_FALSE(native("main")->visible());
}

TEST_F(MenuActionsTest, WindowItemsBringTheirWindowForward) {
  choose("window.focus.main");  // no main window: built
  ASSERT_TRUE(native("main"));

  // Minimized and hidden, the pop-out comes back unminimized, visible and focused.
  auto popout = f.h.window("popout-1");
  ASSERT_TRUE(popout.minimize());
  ASSERT_TRUE(popout.hide());
  choose("window.focus.popout-1");
  EXPECT_FALSE(native("popout-1")->minimized());
  EXPECT_TRUE(native("popout-1")->visible());
  EXPECT_TRUE(native("popout-1")->focused());

  // Each step's failure is ignored and the next is tried.
  ASSERT_TRUE(popout.hide());
  // Unminimizing fails once, yet the show step still runs.
  f.h.fail("window.unminimize", "popout-1");
  choose("window.focus.popout-1");
  EXPECT_TRUE(native("popout-1")->visible());

  ASSERT_TRUE(popout.destroy());
  choose("window.focus.popout-1");  // gone: nothing
  EXPECT_FALSE(native("popout-1"));
}

TEST_F(MenuActionsTest, OtherIdsGoToTheWindowTheUserWorksIn) {
  choose("go.inbox");  // no window to receive it: nothing

  ready_main();
  f.h.window("popout-1");
  f.h.window("quickchat");
  // Each page listens for menu events; the pump delivers the listen requests.
  for (const char* label : {"main", "popout-1", "quickchat"}) native(label)->page().listen("quorvel://menu");
  f.h.pump();

  native("popout-1")->user_focus();
  // window.popout and the unknown tray id reach the focused pop-out as menu events with their id.
  choose("window.popout");
  choose("tray.unknown");
  native("quickchat")->user_focus();
  // With quick chat focused, the event goes to main instead.
  choose("edit.find");
  f.h.pump();
  EXPECT_EQ(native("popout-1")->page().event_payloads("quorvel://menu"),
            (std::vector<std::string>{R"({"id":"window.popout"})", R"({"id":"tray.unknown"})"}));
  EXPECT_EQ(native("main")->page().event_payloads("quorvel://menu"),
            (std::vector<std::string>{R"({"id":"edit.find"})"}));
  EXPECT_TRUE(native("quickchat")->page().event_payloads("quorvel://menu").empty());

  // Sent at once, never queued, even when the main window's web UI is not ready.
  windows().main_ready = false;
  choose("go.chat");
  f.h.pump();
  EXPECT_EQ(native("main")->page().event_payloads("quorvel://menu").size(), 2u);
  EXPECT_TRUE(queued().empty());
}

TEST_F(MenuActionsTest, ZoomStepsStopAtTheEndsAndAreRememberedPerWindow) {
  ready_main();
  // Zoom levels come from a fixed ladder: 1.1 is the first step up, and steps stop at 1.75.
  choose("view.zoomIn");
  EXPECT_DOUBLE_EQ(zoom("main"), 1.1);
  for (int i = 0; i < 9; ++i) choose("view.zoomIn");
  EXPECT_DOUBLE_EQ(zoom("main"), 1.75);
  choose("view.zoomReset");
  EXPECT_DOUBLE_EQ(zoom("main"), 1.0);
  // Going down the steps are 0.9, 0.8, 0.75 and 0.67, and the last repeats because 0.67 is the
  // floor.
  const double down[] = {0.9, 0.8, 0.75, 0.67, 0.67};
  for (double expected : down) {
    choose("view.zoomOut");
    EXPECT_DOUBLE_EQ(zoom("main"), expected);
  }

  // Another window has its own level; the main window's outlives the window.
  f.h.window("popout-1");
  native("popout-1")->user_focus();
  choose("view.zoomOut");
  // The pop-out starts from 1.0 on its own, unaffected by main's 0.67.
  EXPECT_DOUBLE_EQ(zoom("popout-1"), 0.9);
  ASSERT_TRUE(f.app().window("main")->destroy());
  ASSERT_TRUE(f.app().window("popout-1")->destroy());
  ready_main();
  EXPECT_DOUBLE_EQ(zoom("main"), 1.0);  // a new web view starts at its own default
  choose("view.zoomIn");
  // The remembered level for main is 0.67, so the next step up is 0.75 even though the new web
  // view showed 1.0.
  EXPECT_DOUBLE_EQ(zoom("main"), 0.75);
  f.h.fail("webview.set_zoom", "main");
  choose("view.zoomIn");  // a failure is ignored; the step is counted
  choose("view.zoomIn");
  // The failed call still moved the stored level from 0.75 to 0.8, so the next step lands on 0.9.
  EXPECT_DOUBLE_EQ(zoom("main"), 0.9);
}

TEST_F(MenuActionsTest, ZoomWithNoWindowDoesNothing) {
  choose("view.zoomIn");
  // With no window to act on, no level is stored.
  EXPECT_TRUE(f.app().state<MenuState>().zoom_levels.lock()->empty());
}

TEST_F(MenuActionsTest, WindowFocusedSkipsQuickChatAndFallsBackToMain) {
  // No windows: no result. A lone quick chat window is skipped.
  EXPECT_FALSE(window_focused(f.app()));
  f.h.window("quickchat");
  native("quickchat")->user_focus();
  EXPECT_FALSE(window_focused(f.app()));
  ready_main();
  native("quickchat")->user_focus();
  EXPECT_EQ(window_focused(f.app())->label(), "main");
  f.h.window("popout-1");
  native("popout-1")->user_focus();
  // The focus query fails once for popout-1, so that call falls back to main; the next call finds
  // popout-1 focused.
  f.h.fail("window.is_focused", "popout-1");
  EXPECT_EQ(window_focused(f.app())->label(), "main");
  EXPECT_EQ(window_focused(f.app())->label(), "popout-1");
}

TEST_F(MenuActionsTest, TrayClickShowsOrHidesTheMainWindow) {
  using framework::ButtonState;
  using framework::MouseButton;
  using framework::TrayEvent;
  // Clicks the "quorvel" tray icon, delivers platform events, then runs posted tasks.
  auto click = [&](TrayEvent event) {
    f.h.menus.click_tray("quorvel", event);
    f.h.pump();
    f.advance(0s);
  };
  const TrayEvent left{TrayEvent::Kind::click, MouseButton::left, ButtonState::up, {}};

  click(left);  // no main window: built
  ASSERT_TRUE(native("main"));
  windows().main_ready = true;

  click(left);  // hidden: shown
  EXPECT_TRUE(native("main")->visible());
  EXPECT_TRUE(native("main")->focused());
  click(left);  // visible and focused: hidden to the tray
  EXPECT_FALSE(native("main")->visible());

  click(left);
  native("main")->user_unfocus();  // behind another program's window
  // Visible but not focused brings the window forward instead of hiding it.
  click(left);
  EXPECT_TRUE(native("main")->visible());
  EXPECT_TRUE(native("main")->focused());

  // Anything but a left release does nothing; a query that fails shows the window.
  for (const TrayEvent& other :
       {TrayEvent{TrayEvent::Kind::click, MouseButton::left, ButtonState::down, {}},
        TrayEvent{TrayEvent::Kind::double_click, MouseButton::left, ButtonState::up, {}},
        TrayEvent{TrayEvent::Kind::click, MouseButton::right, ButtonState::up, {}},
        TrayEvent{TrayEvent::Kind::enter, MouseButton::left, ButtonState::up, {}}}) {
    click(other);
    EXPECT_TRUE(native("main")->visible());
  }
  // Closes the menu that the right click opened inside the loop.
  f.h.menus.dismiss();
  // The focus query fails, so the click shows the window rather than hiding it.
  f.h.fail("window.is_focused", "main");
  click(left);
  EXPECT_TRUE(native("main")->visible());
}

TEST_F(MenuActionsTest, AChoiceInTheTrayMenuActsOnce) {
  // Builds the tray menu; the right click opens it so one of its items can be chosen.
  tray::tray_refresh(f.app());
  ASSERT_TRUE(f.h.menus.click_tray(
      "quorvel",
      {framework::TrayEvent::Kind::click, framework::MouseButton::right, framework::ButtonState::up, {}}));
  ASSERT_TRUE(f.h.menus.choose("tray.pause.1h"));
  f.h.pump();
  EXPECT_EQ(f.config().prefs.lock()->notifications_paused_until, base::now_ms() + 3'600'000);
}

}  // namespace
}  // namespace quorvel::menu
