// The main window's life: built hidden, shown by app_ready or the 4 s fallback, events held until its web UI
// is ready, hidden to the tray on close, unloaded after 30 minutes hidden, built again on demand.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/registry.hpp"
#include "src/events/events_state.hpp"
#include "src/notify/notify_state.hpp"
#include "src/notify/toast.hpp"
#include "src/support/windows_fixture.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::windows::testing {
namespace {

using namespace std::chrono_literals;

// The log target the windows code writes to; tests filter messages by it.
constexpr std::string_view kWindowsLog = "quorvel_desktop_lib::windows";
// The per-user registry key whose AppsUseLightTheme value window_background_color reads as the
// system theme.
constexpr std::string_view kPersonalize = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Each test owns a WindowsFixture; build must come before state(), create_main or any pump.
class MainWindowTest : public ::testing::Test {
 protected:
  void build(WindowsFixtureOptions options = {}) { h.build(std::move(options)); }

  WindowsState& state() { return h.app().state<WindowsState>(); }

  // Builds the main window and lets its page listen to `events`.
  void create_main(const std::vector<std::string>& events = {}) {
    auto made = window_create_main(h.app());
    // Fails the test with the creation error's message; listening starts only once the window
    // exists.
    ASSERT_TRUE(made) << made.error().message;
    for (const auto& event : events) h.listen("main", event);
  }

  // A window counts as visible only when it exists on the emulated desktop and is shown.
  bool visible(const std::string& label) { return h.native(label) && h.native(label)->visible(); }

  std::vector<std::string> payloads(const std::string& label, std::string_view event) {
    return h.page(label).event_payloads(event);
  }

  // Creates the key if needed and writes AppsUseLightTheme with the given type and data, so cases
  // can use other types than DWORD.
  void set_system_theme(const platform::RegistryValue& value) {
    auto key = os().registry.create_key(platform::RegistryHive::current_user, kPersonalize,
                                        platform::RegistryAccess::read_write);
    ASSERT_TRUE(key);
    ASSERT_TRUE((*key)->set_value("AppsUseLightTheme", value.type, value.data));
  }

  WindowsFixture h;
};

TEST_F(MainWindowTest, TheQueueKeepsTheTwentyNewestEventsForTheReadyWebUi) {
  build();
  create_main({"quorvel://test"});
  // 21 events before app_ready: the queue keeps 20, so n = 1 is dropped and n = 2 to 21 arrive in
  // order.
  for (int i = 1; i <= 21; ++i) emit_to_main_or_queue(h.app(), "quorvel://test", {{"n", i}});
  EXPECT_TRUE(payloads("main", "quorvel://test").empty());

  // app_ready sends the held events and marks main ready; its answer is null.
  auto reply = h.call("main", "app_ready");
  ASSERT_TRUE(reply->ok()) << reply->json();
  EXPECT_EQ(reply->json(), "null");
  std::vector<std::string> expected;
  for (int i = 2; i <= 21; ++i) expected.push_back(R"({"n":)" + std::to_string(i) + "}");
  EXPECT_EQ(payloads("main", "quorvel://test"), expected);
  EXPECT_TRUE(state().queue.lock()->empty());

  // Ready now: sent at once, never queued.
  emit_to_main_or_queue(h.app(), "quorvel://test", "now");
  EXPECT_EQ(payloads("main", "quorvel://test").back(), R"("now")");
  EXPECT_TRUE(state().queue.lock()->empty());
}

TEST_F(MainWindowTest, AppReadyShowsAndFocusesMainAndLogsHowLongItTook) {
  build();
  create_main();
  // The manual clock moves 1.5 s between creation and app_ready, which the log line reports as
  // 1500 ms.
  h.clock.advance(1500ms);
  ASSERT_TRUE(h.call("main", "app_ready")->ok());
  EXPECT_TRUE(state().main_ready);
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(h.desktop.focused(), "main");
  const auto lines = h.logs.messages(log::Level::info, kWindowsLog);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("app_ready: main painted 1500 ms after creation, ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" ms after app start")) << lines[0];

  // The 4 s fallback finds the window ready and does nothing.
  h.logs.clear();
  h.advance(4s);
  EXPECT_TRUE(h.logs.messages(log::Level::warn, kWindowsLog).empty());
}

TEST_F(MainWindowTest, AFailedShowIsAnErrorAndTheHeldEventsStillArrive) {
  build();
  create_main({"quorvel://test"});
  emit_to_main_or_queue(h.app(), "quorvel://test", 1);
  // A failing show makes app_ready reject with the internal error, yet main is still marked ready
  // and the held event is delivered.
  h.fail("window.show", "main");
  auto reply = h.call("main", "app_ready");
  EXPECT_FALSE(reply->ok());
  EXPECT_EQ(reply->json(),
            R"({"code":"internal","message":"Something went wrong in the Quorvel app. Try again."})");
  EXPECT_EQ(payloads("main", "quorvel://test"), std::vector<std::string>{"1"});
  EXPECT_TRUE(state().main_ready);
}

TEST_F(MainWindowTest, ShowingAWindowThatIsNotReadyKeepsOneFallback) {
  build();
  create_main({});
  h.advance(1s);
  // Shown at 1 s without app_ready, the window appears at the 4 s fallback; the single warning
  // shows that no second fallback was started.
  window_show_main(h.app());  // a deep link or the tray, before the web UI answered
  h.advance(3s);
  EXPECT_TRUE(visible("main"));
  h.advance(5s);
  EXPECT_EQ(h.logs.messages(log::Level::warn, kWindowsLog).size(), 1u);
}

TEST_F(MainWindowTest, ARebuiltMainGetsItsOwnFourSecondsFromTheFallback) {
  build();
  create_main({});
  // Main is destroyed at 2 s and rebuilt; the old build's fallback at 4 s leaves the new window
  // hidden, and the new one shows at 2 + 4 = 6 s.
  h.advance(2s);
  ASSERT_TRUE(h.app().window("main")->destroy());
  window_show_main(h.app());  // builds it again
  h.advance(0s);
  ASSERT_TRUE(h.native("main"));
  h.advance(2s);  // the first build's fallback is due now
  EXPECT_FALSE(visible("main"));
  h.advance(1s);
  window_show_main(h.app());  // the tray, while the new window still waits
  h.advance(1s);
  EXPECT_TRUE(visible("main"));
  h.advance(10s);
  EXPECT_EQ(h.logs.messages(log::Level::warn, kWindowsLog).size(), 1u);
}

TEST_F(MainWindowTest, WithoutAppReadyTheWindowShowsAfterFourSecondsButIsNotReady) {
  build();
  create_main({"quorvel://test"});
  emit_to_main_or_queue(h.app(), "quorvel://test", 1);
  // 3999 ms is one millisecond short of the fallback, which fires at exactly 4000 ms.
  h.advance(3999ms);
  EXPECT_FALSE(visible("main"));
  h.advance(1ms);
  EXPECT_TRUE(visible("main"));
  // Shown only: the window the user works in keeps the focus.
  EXPECT_EQ(h.desktop.focused(), "");
  EXPECT_TRUE(h.logs.contains(log::Level::warn, kWindowsLog,
                              "app_ready not received within 4 s; showing main anyway"));
  // The fallback shows the window without marking it ready, so the held event stays queued.
  EXPECT_FALSE(state().main_ready);
  EXPECT_TRUE(payloads("main", "quorvel://test").empty());
  EXPECT_EQ(state().queue.lock()->size(), 1u);
}

TEST_F(MainWindowTest, StartedHiddenTheWindowWaitsForTheFirstShow) {
  build();
  // start_hidden is set before the window is made, so neither the fallback nor app_ready shows it.
  state().start_hidden = true;
  create_main({"quorvel://test", "quorvel://resume"});
  emit_to_main_or_queue(h.app(), "quorvel://test", 1);
  h.advance(4s);
  EXPECT_FALSE(visible("main"));
  EXPECT_TRUE(h.logs.messages(log::Level::warn, kWindowsLog).empty());

  ASSERT_TRUE(h.call("main", "app_ready")->ok());
  EXPECT_FALSE(visible("main"));
  EXPECT_TRUE(state().main_ready);
  EXPECT_EQ(payloads("main", "quorvel://test"), std::vector<std::string>{"1"});

  window_show_main(h.app());
  EXPECT_FALSE(state().start_hidden);
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(h.desktop.focused(), "main");
  EXPECT_TRUE(h.logs.contains(log::Level::info, kWindowsLog, "main shown from the tray in 0 ms"));
  EXPECT_EQ(payloads("main", "quorvel://resume"), std::vector<std::string>{"null"});

  // Already on screen: no second log line.
  h.logs.clear();
  window_show_main(h.app());
  EXPECT_TRUE(h.logs.messages(log::Level::info, kWindowsLog).empty());
}

TEST_F(MainWindowTest, AHiddenStartWhoseWebUiNeverAnswersComesUpFromTheTray) {
  build();
  state().start_hidden = true;
  create_main({"quorvel://resume"});
  h.advance(10s);
  EXPECT_FALSE(visible("main"));

  // Shown while not ready, resume is emitted at once but the window waits for a fresh 4 s
  // fallback, showing at 14 s.
  window_show_main(h.app());
  EXPECT_FALSE(visible("main"));
  EXPECT_EQ(payloads("main", "quorvel://resume"), std::vector<std::string>{"null"});
  h.advance(4s);
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(state().main_ready);
}

TEST_F(MainWindowTest, ShowingAMissingMainBuildsItOnce) {
  build();
  // Two shows in a row while main is missing still build one window, which stays hidden until its
  // own app_ready.
  window_show_main(h.app());
  window_show_main(h.app());
  h.advance(0s);
  ASSERT_TRUE(h.native("main"));
  EXPECT_EQ(h.desktop.windows().size(), 1u);
  EXPECT_FALSE(visible("main"));
  EXPECT_TRUE(h.logs.messages(log::Level::error, kWindowsLog).empty());
  // Creating main again while it exists keeps the single window.
  auto again = window_create_main(h.app());
  ASSERT_TRUE(again);
  EXPECT_EQ(h.desktop.windows().size(), 1u);

  // The new window shows itself through its own app_ready.
  ASSERT_TRUE(h.call("main", "app_ready")->ok());
  EXPECT_TRUE(visible("main"));
}

TEST_F(MainWindowTest, AMainThatCannotBeBuiltIsLoggedAndTriedAgainOnTheNextShow) {
  build();
  // Only the next window.create for main fails; the error is logged once and the second show
  // builds it.
  h.fail("window.create", "main");
  window_show_main(h.app());
  h.advance(0s);
  EXPECT_FALSE(h.native("main"));
  const auto errors = h.logs.messages(log::Level::error, kWindowsLog);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "couldn't create the main window: emulated failure of window.create");
  window_show_main(h.app());
  h.advance(0s);
  EXPECT_TRUE(h.native("main"));
}

TEST_F(MainWindowTest, TheMainWindowIsBuiltFromItsRecordHiddenInTheThemeColour) {
  WindowsFixtureOptions options;
  options.prefs.theme = "dark";
  build(std::move(options));
  create_main();
  const auto& o = h.native("main")->options();
  EXPECT_EQ(o.title, "Quorvel");
  EXPECT_EQ(o.inner_size, (platform::LogicalSize{1280, 820}));
  EXPECT_EQ(o.min_inner_size, (platform::LogicalSize{960, 600}));
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.transparent);
  EXPECT_EQ(o.effect, platform::WindowEffect::mica);
  EXPECT_FALSE(o.corner_radius);
  EXPECT_FALSE(o.drag_drop);
  EXPECT_TRUE(o.shadow);
  EXPECT_TRUE(o.maximizable);
  // The dark background colour, the same one the background test expects for dark.
  EXPECT_EQ(o.background_color, (platform::Color{11, 11, 15, 255}));
  EXPECT_EQ(o.theme, platform::Theme::dark);
  EXPECT_EQ(h.page("main").url(), "http://webui.localhost/");
  EXPECT_EQ(*h.page("main").settings(), (platform::WebViewSettings{false, false, false, false}));
}

TEST_F(MainWindowTest, TheBackgroundFollowsThePreferencesThenTheSystem) {
  build();
  struct Case {
    std::optional<std::string> theme;
    std::optional<platform::RegistryValue> system;  // AppsUseLightTheme; none: the key is missing
    bool dark;
  };
  // Exactly "light" and "dark" win over the system; any other theme, including other letter cases
  // and "system", falls back to the registry, where only a DWORD 0 means dark and a missing key,
  // other DWORDs or other types mean light.
  const std::vector<Case> cases = {
      {"light", platform::registry_dword(0), false},
      {"dark", platform::registry_dword(1), true},
      {std::nullopt, std::nullopt, false},
      {std::nullopt, platform::registry_dword(0), true},
      {std::nullopt, platform::registry_dword(1), false},
      {std::nullopt, platform::registry_dword(7), false},
      {"Dark", platform::registry_dword(1), false},
      {"LIGHT", platform::registry_dword(0), true},
      {"system", platform::registry_dword(0), true},
      {std::nullopt, platform::registry_sz(std::string_view("0")), false},
      {std::nullopt, platform::registry_qword(0), false},
  };
  for (const auto& c : cases) {
    h.app().state<ConfigState>().prefs.lock()->theme = c.theme;
    (void)os().registry.delete_key(platform::RegistryHive::current_user, kPersonalize);
    if (c.system) set_system_theme(*c.system);
    const BackgroundColor background = window_background_color(h.app());
    EXPECT_EQ(background.dark, c.dark) << c.theme.value_or("<none>");
    const platform::Color expected =
        c.dark ? platform::Color{11, 11, 15, 255} : platform::Color{255, 255, 255, 255};
    EXPECT_EQ(background.color, expected);
  }
}

TEST_F(MainWindowTest, ShowingAReadyMainRestoresItFromTheTaskbar) {
  build();
  create_main();
  ASSERT_TRUE(h.call("main", "app_ready")->ok());
  auto main = *h.app().window("main");
  // Minimised after it is ready: showing restores it as well.
  ASSERT_TRUE(main.minimize());
  window_show_main(h.app());
  EXPECT_FALSE(h.native("main")->minimized());
  EXPECT_TRUE(visible("main"));
}

TEST_F(MainWindowTest, AppReadyFromAPopoutShowsItAndFromQuickChatDoesNothing) {
  build();
  create_main({"quorvel://test"});
  emit_to_main_or_queue(h.app(), "quorvel://test", 1);
  // Both start hidden. The popout's app_ready shows and focuses it; quickchat's leaves it hidden
  // and touches neither main_ready nor the queue.
  for (const std::string label : {"popout-0123456789abcdef0123456789abcdef", "quickchat"}) {
    framework::WindowSettings settings;
    settings.label = label;
    settings.visible = false;
    ASSERT_TRUE(h.app().create_window(settings));
  }
  ASSERT_TRUE(h.call("popout-0123456789abcdef0123456789abcdef", "app_ready")->ok());
  EXPECT_TRUE(visible("popout-0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(h.desktop.focused(), "popout-0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(h.call("quickchat", "app_ready")->ok());
  EXPECT_FALSE(visible("quickchat"));
  EXPECT_FALSE(state().main_ready);
  EXPECT_EQ(state().queue.lock()->size(), 1u);

  // A focus failure for the popout makes its app_ready reject.
  h.fail("window.focus", "popout-");
  EXPECT_FALSE(h.call("popout-0123456789abcdef0123456789abcdef", "app_ready")->ok());
}

class CloseToTrayTest : public MainWindowTest {
 protected:
  void SetUp() override {
    build();
    create_main({"quorvel://pause"});
    ASSERT_TRUE(h.call("main", "app_ready")->ok());
    h.app().state<events::EventsState>().foreground = true;
  }

  // Reads the prefs file as written on disk, so tests check the saved JSON text and not only the
  // prefs in memory.
  std::string saved_prefs() {
    std::ifstream in(h.prefs_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(CloseToTrayTest, ClosingHidesToTheTrayAndHintsOnce) {
  // The user's close hides main instead of destroying it, emits pause, clears foreground and saves
  // close_hint_shown.
  h.native("main")->user_close();
  h.pump();
  ASSERT_TRUE(h.native("main"));
  EXPECT_FALSE(visible("main"));
  EXPECT_EQ(payloads("main", "quorvel://pause"), std::vector<std::string>{"null"});
  EXPECT_FALSE(h.app().state<events::EventsState>().foreground);
  EXPECT_TRUE(h.app().state<ConfigState>().prefs.lock()->close_hint_shown);
  EXPECT_NE(saved_prefs().find(R"("closeHintShown": true)"), std::string::npos) << saved_prefs();

  auto toasts = h.system->toasts().shown();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].app_id, "com.quorvel.desktop");
  EXPECT_EQ(toasts[0].group, "quorvel");
  // The toast tag comes from the title and the clock's milliseconds at the close.
  EXPECT_EQ(toasts[0].tag,
            notify::toast_tag("simple:Quorvel is still running:" + std::to_string(h.clock.now_ms())));
  EXPECT_EQ(toasts[0].content.texts,
            (std::vector<std::string>{"Quorvel is still running", "You'll keep getting notifications."}));

  // After showing again, a second close hides main but shows no second hint.
  window_show_main(h.app());
  h.native("main")->user_close();
  h.pump();
  EXPECT_FALSE(visible("main"));
  EXPECT_EQ(h.system->toasts().shown().size(), 1u);
}

TEST_F(CloseToTrayTest, WithCloseToTrayOffTheWindowGoesAndTheProgramStays) {
  // With close_to_tray off the window is destroyed, main_ready is cleared and no hint toast
  // appears.
  h.app().state<ConfigState>().prefs.lock()->close_to_tray = false;
  h.native("main")->user_close();
  h.pump();
  EXPECT_FALSE(h.native("main"));
  EXPECT_FALSE(state().main_ready);
  EXPECT_TRUE(h.system->toasts().shown().empty());

  // Events wait for the next main window.
  emit_to_main_or_queue(h.app(), "quorvel://test", 1);
  EXPECT_EQ(state().queue.lock()->size(), 1u);
}

TEST_F(CloseToTrayTest, AHintThatCannotBeSavedIsStillShownOnce) {
  // A folder at the prefs path makes the save fail; the hint is still shown and remembered in
  // memory, so the next close shows none.
  std::filesystem::create_directories(h.prefs_path());  // a folder where the file should go
  h.native("main")->user_close();
  h.pump();
  EXPECT_EQ(h.system->toasts().shown().size(), 1u);
  EXPECT_TRUE(h.app().state<ConfigState>().prefs.lock()->close_hint_shown);
  window_show_main(h.app());
  h.native("main")->user_close();
  h.pump();
  EXPECT_EQ(h.system->toasts().shown().size(), 1u);
}

TEST_F(CloseToTrayTest, AToastThatCannotBeShownIsLogged) {
  // The toast show fails; the window still hides and the failure is a warning under the notify
  // target.
  h.system->toasts().failures().fail("toasts.show", {platform::PlatformErrorCode::failed, "no toasts", 0});
  h.native("main")->user_close();
  h.pump();
  EXPECT_FALSE(visible("main"));
  EXPECT_TRUE(h.logs.contains(log::Level::warn, "quorvel_desktop_lib::notify::windows",
                              "couldn't show a toast: no toasts"));
}

class UnloadTest : public CloseToTrayTest {
 protected:
  // Hides main through window_hide_main, which starts the 30-minute unload count.
  void hide() { window_hide_main(h.app(), *h.app().window("main")); }
};

TEST_F(UnloadTest, AMainHiddenForHalfAnHourIsUnloadedAndBuiltAgainOnDemand) {
  hide();
  // 1799 s hidden keeps main; the next second reaches 1800 s and unloads it.
  h.advance(1799s);
  ASSERT_TRUE(h.native("main"));
  h.advance(1s);
  EXPECT_FALSE(h.native("main"));
  EXPECT_FALSE(state().main_ready);
  EXPECT_TRUE(
      h.logs.contains(log::Level::info, kWindowsLog, "main hidden for 30 minutes; unloading its WebView"));
  EXPECT_TRUE(h.system->toasts().shown().empty());  // destroyed, not closed

  // An event emitted after unloading is queued, then delivered to the rebuilt main at its
  // app_ready.
  emit_to_main_or_queue(h.app(), "quorvel://test", 1);
  window_show_main(h.app());
  h.advance(0s);
  ASSERT_TRUE(h.native("main"));
  h.listen("main", "quorvel://test");
  ASSERT_TRUE(h.call("main", "app_ready")->ok());
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(payloads("main", "quorvel://test"), std::vector<std::string>{"1"});
}

TEST_F(UnloadTest, ShowingOrHidingAgainChangesTheHalfHour) {
  hide();
  h.advance(1000s);
  // A show at 1000 s stops the count: 1000 s later main is still loaded.
  window_show_main(h.app());
  h.advance(1000s);
  EXPECT_TRUE(h.native("main"));

  hide();
  h.advance(1000s);
  // A second hide restarts the half hour, so main goes 1800 s after it, at 1000 + 800.
  hide();
  h.advance(1000s);
  EXPECT_TRUE(h.native("main"));
  h.advance(800s);
  EXPECT_FALSE(h.native("main"));
}

TEST_F(UnloadTest, AVoiceClientOrAVisibleWindowKeepsMainLoaded) {
  // While a voice client is registered the hide does not lead to unloading, and clearing the flag
  // later does not start the count.
  state().voice_registered = true;
  hide();
  h.advance(1800s);
  EXPECT_TRUE(h.native("main"));
  state().voice_registered = false;
  h.advance(3600s);
  EXPECT_TRUE(h.native("main"));

  hide();
  // Shown by the window itself rather than through window_show_main, and still loaded after 1800
  // s.
  ASSERT_TRUE(h.app().window("main")->show());
  h.advance(1800s);
  EXPECT_TRUE(h.native("main"));
}

TEST_F(MainWindowTest, FocusSetsThePresenceAndTheActivityTime) {
  build();
  create_main();
  ASSERT_TRUE(h.call("main", "app_ready")->ok());
  // The pump runs main's focus event from app_ready, which sets foreground and the first activity
  // time.
  h.pump();
  auto& events = h.app().state<events::EventsState>();
  EXPECT_TRUE(events.foreground);
  const auto first = *state().last_activity.lock();
  ASSERT_TRUE(first);

  h.clock.advance(5s);
  // Losing focus clears foreground and stamps the activity time again, 5 s later.
  h.native("main")->user_unfocus();
  h.pump();
  EXPECT_FALSE(events.foreground);
  EXPECT_EQ(*state().last_activity.lock(), *first + 5s);

  // Quick chat's focus is neither presence nor activity, and losing it hides quick chat.
  framework::WindowSettings settings;
  settings.label = "quickchat";
  // Creating quickchat leaves foreground and last_activity as they were.
  ASSERT_TRUE(h.app().create_window(settings));
  h.pump();
  EXPECT_FALSE(events.foreground);
  EXPECT_EQ(*state().last_activity.lock(), *first + 5s);
  h.native("quickchat")->user_unfocus();
  h.pump();
  EXPECT_FALSE(visible("quickchat"));
}

TEST_F(MainWindowTest, ADestroyedWindowForgetsItsRoute) {
  build();
  create_main();
  auto& focus = h.app().state<notify::NotifyState>().focus;
  focus.lock()->emplace("main", notify::RouteFocus{"/inbox", true, std::nullopt, "main"});
  focus.lock()->emplace("other", notify::RouteFocus{"/x", true, std::nullopt, "other"});
  ASSERT_TRUE(h.call("main", "app_ready")->ok());
  // Destroying main removes only main's route focus entry and clears main_ready; other windows'
  // entries stay.
  ASSERT_TRUE(h.app().window("main")->destroy());
  h.pump();
  EXPECT_EQ(focus.lock()->count("main"), 0u);
  EXPECT_EQ(focus.lock()->count("other"), 1u);
  EXPECT_FALSE(state().main_ready);
}

}  // namespace
}  // namespace quorvel::windows::testing
