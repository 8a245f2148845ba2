/*
 * Runs the app setup step on an emulated desktop and checks what it leaves behind: the tray icon,
 * the hidden main window, event listeners, deep-link routing, restored pop-outs, the taskbar
 * identity, first-run prefs, power and network registrations, the clock watch and the update
 * notice. Each test manages states through the fixture, builds the app, then calls run_setup,
 * which advances the manual clock by zero so queued tasks run. Failures are injected into emulated
 * operations by name, and log capture records the warnings. Only a failure to create the menu, the
 * tray or the main window stops setup; other failures are warned or skipped.
 */
#include "src/setup/setup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/log.hpp"
#include "platform/registry.hpp"
#include "tests/src/support/setup_fixture.hpp"

namespace quorvel::testing {
namespace {

// The registry key under the current user where setup writes the process's display name and icon.
constexpr std::string_view kAumidKey = "Software\\Classes\\AppUserModelId\\com.quorvel.desktop";

class Setup : public SetupFixture {
 protected:
  framework::Result<void> run_setup(std::optional<std::string> connect_src = std::nullopt,
                                    bool start_hidden = false) {
    // Advancing by zero runs the tasks setup queued, so a test sees their effects as soon as this
    // returns.
    auto done = setup::app_setup(*app, std::move(connect_src), start_hidden);
    advance(0s);
    return done;
  }
  void fail(const std::string& op, const std::string& subject = {}) {
    // Makes the named emulated operation return a failure, limited to the given subject when one
    // is passed.
    desktop.failures().fail(op, {platform::PlatformErrorCode::failed, "emulated failure of " + op, 0},
                            {.subject = subject});
  }
  std::vector<nlohmann::json> deep_link_events() {
    // Collects the payloads of deep-link events queued for the web UI.
    std::vector<nlohmann::json> found;
    for (const auto& queued : *windows->queue.lock()) {
      if (queued.event == "quorvel://deep-link") found.push_back(queued.payload);
    }
    return found;
  }
  std::size_t popouts_open() const {
    std::size_t count = 0;
    for (const auto& window : desktop.windows()) count += window->name().starts_with("popout-") ? 1 : 0;
    return count;
  }
  std::string prefs_file() const {
    std::ifstream in(root / "prefs.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits (real time, briefly) until the clock watch has armed its 2 s wait on the manual clock: the only
  // timer due 2 s from now (the main window's own timer is due after 4 s).
  void wait_for_clock_watch() {
    // next_deadline fills next with the earliest timer due on the manual clock and returns false
    // when none is armed.
    const auto armed = [&] {
      base::Instant next;
      return clock.next_deadline(&next) && next == clock.now() + 2s;
    };
    // The watch arms its timer on another thread, so this polls in real time, for at most 10 s.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!armed() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ASSERT_TRUE(armed());
  }

  log::Capture capture;
};

TEST_F(Setup, BuildsTheTrayIconAndTheHiddenMainWindow) {
  manage_states();
  // A 2×1 image holds eight bytes, four per pixel.
  const framework::Image icon{2, 1, {1, 2, 3, 255, 4, 5, 6, 255}};
  build({"/opt/quorvel/quorvel.exe"}, icon);
  ASSERT_TRUE(run_setup());
  auto tray_icon = menus.tray("quorvel");
  ASSERT_TRUE(tray_icon);
  EXPECT_EQ(tray_icon->tooltip, "Quorvel");
  EXPECT_FALSE(tray_icon->show_menu_on_left_click);
  EXPECT_TRUE(tray_icon->menu);
  EXPECT_EQ(tray_icon->icon, icon);
  // The tray state keeps the same icon as its base icon.
  EXPECT_EQ(*tray->base_icon.lock(), icon);
  ASSERT_TRUE(desktop.window("main"));
  EXPECT_FALSE(desktop.window("main")->visible());
  EXPECT_TRUE(app_handle_global());
}

TEST_F(Setup, TheTrayIconsClicksReachTheTray) {
  manage_states();
  build();
  ASSERT_TRUE(run_setup());
  // A right click opens the menu and leaves the window alone; a left click brings the main window up.
  platform::TrayEvent right_click;
  right_click.button = platform::MouseButton::right;
  ASSERT_TRUE(menus.click_tray("quorvel", right_click));
  advance(0s);
  EXPECT_TRUE(menus.open_menu());
  EXPECT_FALSE(desktop.window("main")->visible());
  menus.dismiss();
  windows->main_ready = true;  // as after its web UI's app_ready
  ASSERT_TRUE(menus.click_tray("quorvel", {}));
  advance(0s);
  EXPECT_TRUE(desktop.window("main")->visible());
}

TEST_F(Setup, WithoutADefaultIconTheTrayIconHasNone) {
  manage_states();
  build();
  *tray->base_icon.lock() = framework::Image{1, 1, {0, 0, 0, 0}};
  ASSERT_TRUE(run_setup());
  EXPECT_FALSE(menus.tray("quorvel")->icon);
  EXPECT_FALSE(tray->base_icon.lock()->has_value());
}

TEST_F(Setup, TheMainWindowComesUpAfterFourSecondsUnlessStartedHidden) {
  manage_states();
  build();
  ASSERT_TRUE(run_setup());
  // At 3.9 s the window is still hidden; the last 100 ms reach the 4 s timer and show it.
  advance(3900ms);
  EXPECT_FALSE(desktop.window("main")->visible());
  advance(100ms);
  EXPECT_TRUE(desktop.window("main")->visible());
}

TEST_F(Setup, AHiddenStartStaysHidden) {
  manage_states();
  build({"/opt/quorvel/quorvel.exe", "--hidden"});
  ASSERT_TRUE(run_setup(std::nullopt, true));
  // Even 10 s later a hidden start keeps the window hidden, while the tray icon is still there.
  advance(10s);
  EXPECT_FALSE(desktop.window("main")->visible());
  EXPECT_TRUE(menus.tray("quorvel"));
}

TEST_F(Setup, ListensToTheWebUisEventsAndTheFacilitysNewLinks) {
  manage_states();
  build();
  ASSERT_TRUE(run_setup());
  desktop.window("main")->page().emit("quorvel://route-focus",
                                      R"({"route": "/inbox/7", "focused": true, "windowLabel": "main"})");
  (void)app->emit("deep-link://new-url", nlohmann::json::array({"quorvel://open?path=/meeting-recorder"}));
  advance(0s);
  auto focus = notify->focus.lock();
  ASSERT_TRUE(focus->contains("main"));
  EXPECT_EQ(focus->at("main").route, "/inbox/7");
  ASSERT_EQ(deep_link_events().size(), 1u);
  // The path query of the link is what reaches the web UI's event.
  EXPECT_EQ(deep_link_events()[0]["path"], "/meeting-recorder");
}

struct FatalCase {
  const char* op;
  const char* subject;
  // tray_icon_left says whether the tray icon should still exist after the failed step.
  bool tray_icon_left;
};

class SetupFatal : public Setup, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(SetupFatal, OnlyTheTrayAndTheMainWindowCanStopIt) {
  manage_states();
  build();
  fail(GetParam().op, GetParam().subject);
  EXPECT_FALSE(setup::app_setup(*app, std::nullopt, false));
  // Only a main-window failure leaves the tray icon, so setup creates the menu, then the tray,
  // then the main window.
  EXPECT_EQ(menus.tray("quorvel").has_value(), GetParam().tray_icon_left);
  EXPECT_FALSE(desktop.window("main"));
  // Nothing after the failed step ran.
  EXPECT_FALSE(app_handle_global());
  EXPECT_EQ(system->power().registrations(), 0u);
  EXPECT_FALSE(std::filesystem::exists(root / "prefs.json"));
}

INSTANTIATE_TEST_SUITE_P(Steps, SetupFatal,
                         ::testing::Values(FatalCase{"menu.create", "", false},
                                           FatalCase{"tray.create", "quorvel", false},
                                           FatalCase{"window.create", "main", true}));

TEST_F(Setup, AShortcutThatCannotBeRegisteredIsOnlyWarned) {
  prefs::DesktopPrefs prefs;
  // The trailing plus makes the shortcut unusable; setup logs the user-facing message and carries
  // on to the end.
  prefs.quick_chat_shortcut = "Control+Nothing+";
  manage_states(prefs);
  build();
  ASSERT_TRUE(run_setup());
  EXPECT_EQ(capture.messages(log::Level::warn, log::kRoot),
            (std::vector<std::string>{"quick chat shortcut: That shortcut isn't valid. Try another one."}));
  EXPECT_TRUE(app_handle_global());
}

TEST_F(Setup, RoutesTheLinkTheProgramWasStartedWith) {
  manage_states();
  build({"/opt/quorvel/quorvel.exe", "quorvel://open?path=/dashboard"});
  ASSERT_TRUE(run_setup());
  ASSERT_EQ(deep_link_events().size(), 1u);
  EXPECT_EQ(deep_link_events()[0]["path"], "/dashboard");
  // Routing a start link does not count as a hidden start.
  EXPECT_FALSE(windows->start_hidden.load());
}

TEST_F(Setup, AHiddenStartWithALinkRoutesNothing) {
  manage_states();
  // With --hidden, the start link is not routed at all and the window stays hidden.
  build({"/opt/quorvel/quorvel.exe", "--hidden", "quorvel://open?path=/dashboard"});
  ASSERT_TRUE(run_setup(std::nullopt, true));
  EXPECT_TRUE(deep_link_events().empty());
  EXPECT_TRUE(windows->start_hidden.load());
  EXPECT_FALSE(desktop.window("main")->visible());
}

TEST_F(Setup, OpensTheFirstFivePopOutsOfTheLastRun) {
  prefs::DesktopPrefs prefs;
  prefs.first_run_done = true;
  // The eight saved entries alternate between bare routes and windows with geometry.
  for (int i = 0; i < 8; ++i) {
    if (i % 2) {
      prefs.popouts.push_back(
          prefs::SavedPopoutWindow{"/inbox/" + std::to_string(i), 100.0 + i, 80, 640, 480});
    } else {
      prefs.popouts.push_back(std::string("/phone?tab=") + std::to_string(i));
    }
  }
  manage_states(prefs);
  build();
  ASSERT_TRUE(run_setup());
  // Only the first five are opened, but all eight stay in the prefs.
  EXPECT_EQ(popouts_open(), 5u);
  EXPECT_EQ(prefs_snapshot(*config_state).popouts.size(), 8u);
}

TEST_F(Setup, GivesTheProcessItsIdentityForTheTaskbarAndToasts) {
  manage_states();
  build();
  ASSERT_TRUE(run_setup());
  auto& registry = system->registry();
  EXPECT_EQ(registry.get(platform::RegistryHive::current_user, kAumidKey, "DisplayName"),
            platform::registry_sz(std::string_view("Quorvel")));
  // The icon path written to the registry is this test process's own executable, read through
  // /proc/self/exe.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(registry.get(platform::RegistryHive::current_user, kAumidKey, "IconUri"),
            platform::registry_sz(std::string_view(executable)));
  EXPECT_EQ(system->app_user_model_id().current(), "com.quorvel.desktop");
}

TEST_F(Setup, ARegistryThatRefusesIsPassedOverSilently) {
  manage_states();
  build();
  // Creating keys under Classes is denied, so setup writes no identity key, still sets the
  // process's model id, and logs no warning.
  system->registry().failures().fail("registry.create_key",
                                     {platform::PlatformErrorCode::access_denied, "denied", 5},
                                     {.subject = "HKEY_CURRENT_USER\\Software\\Classes"});
  ASSERT_TRUE(run_setup());
  EXPECT_FALSE(system->registry().key_exists(platform::RegistryHive::current_user, kAumidKey));
  EXPECT_EQ(system->app_user_model_id().current(), "com.quorvel.desktop");
  EXPECT_TRUE(capture.messages(log::Level::warn, log::kRoot).empty());
}

TEST_F(Setup, UntilTheFirstRunIsDoneEveryStartTurnsLaunchAtLoginOn) {
  prefs::DesktopPrefs prefs;
  prefs.first_run_done = false;
  prefs.launch_at_login = false;
  manage_states(prefs);
  build();
  ASSERT_TRUE(run_setup());
  // Before the first run is done, setup turns launch-at-login on and saves it to the prefs file.
  EXPECT_TRUE(prefs_snapshot(*config_state).launch_at_login);
  EXPECT_NE(prefs_file().find("\"launchAtLogin\": true"), std::string::npos) << prefs_file();
}

TEST_F(Setup, AfterTheFirstRunNothingIsWritten) {
  prefs::DesktopPrefs prefs;
  prefs.first_run_done = true;
  prefs.launch_at_login = false;
  manage_states(prefs);
  build();
  ASSERT_TRUE(run_setup());
  EXPECT_FALSE(prefs_snapshot(*config_state).launch_at_login);
  // Once the first run is done, setup leaves launch-at-login off and writes no prefs file.
  EXPECT_FALSE(std::filesystem::exists(root / "prefs.json"));
}

TEST_F(Setup, LogsTheConnectSourcesAndKeepsTheStartHiddenFlag) {
  manage_states();
  build();
  // The connect sources are only logged; the true flag is kept as the windows' start-hidden state.
  ASSERT_TRUE(run_setup("'self' https://api.quorvel.example", true));
  EXPECT_TRUE(
      capture.contains(log::Level::info, log::kRoot, "CSP connect-src: 'self' https://api.quorvel.example"));
  EXPECT_TRUE(windows->start_hidden.load());
}

TEST_F(Setup, RegistrationsThatFailAreWarnedAndTheStepGoesOn) {
  manage_states();
  build();
  // Both registrations fail; each is warned under the native log target, and setup still reaches
  // its end.
  system->power().failures().fail("power.register_suspend_resume",
                                  {platform::PlatformErrorCode::failed, "refused", 5});
  system->network().failures().fail("network.register_connectivity_change",
                                    {platform::PlatformErrorCode::failed, "refused", 0});
  ASSERT_TRUE(run_setup());
  EXPECT_EQ(
      capture.messages(log::Level::warn, lifecycle::kNativeLog),
      (std::vector<std::string>{"couldn't register for suspend/resume notifications (WIN32_ERROR(5))",
                                "couldn't register for network change notifications (WIN32_ERROR(31))"}));
  EXPECT_TRUE(app_handle_global());
}

TEST_F(Setup, TheSystemsNotificationsReachTheProgramAfterwards) {
  manage_states();
  build();
  auto pauses = record("quorvel://pause");
  auto resumes = record("quorvel://resume");
  ASSERT_TRUE(run_setup());
  // A suspend from the system becomes a pause event, and a network change becomes a resume event.
  system->power().raise_suspend();
  advance(0s);
  EXPECT_EQ(pauses->size(), 1u);
  system->network().raise_change();
  advance(0s);
  EXPECT_EQ(resumes->size(), 1u);
}

TEST_F(Setup, TheClockWatchRunsAfterTheStep) {
  manage_states();
  build();
  ASSERT_TRUE(run_setup());
  wait_for_clock_watch();
  // The wall clock jumps 3600 s, and the 2 s advance moves it 2 s more, so the watch reports a
  // 3602 s jump after its 2 s wait.
  clock.set_wall_ms(clock.now_ms() + 3'600'000);
  clock.advance(2s);
  // The watch logs from its own thread, so the test polls in real time for the lifecycle line.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (capture.messages(lifecycle::kLifecycleLog).empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  EXPECT_TRUE(
      capture.contains(log::Level::info, lifecycle::kLifecycleLog, "resuming (clock jump of 3602 s)"));
}

TEST_F(Setup, SaysOnceWhenPolicyTurnedAutomaticUpdatesOff) {
  manage_states();
  // Automatic updates are turned off in the configuration before build, as organization policy
  // would do.
  config_state->config.write()->auto_update = false;
  build();
  ASSERT_TRUE(run_setup());
  EXPECT_EQ(capture.messages(log::Level::info, "quorvel_desktop_lib::updater"),
            (std::vector<std::string>{"auto-update is turned off by your organization"}));
}

TEST_F(Setup, SaysNothingOfUpdatesWhenTheyAreOn) {
  manage_states();
  build();
  ASSERT_TRUE(run_setup());
  // With updates on, nothing at any level is logged under the updater target.
  EXPECT_TRUE(capture.messages("quorvel_desktop_lib::updater").empty());
}

}  // namespace
}  // namespace quorvel::testing
