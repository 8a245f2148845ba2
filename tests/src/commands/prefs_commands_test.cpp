// The preference commands: what prefs_get shows, and what prefs_set takes, saves and applies.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "src/startup/prefs_effects.hpp"
#include "src/support/dispatch_fixture.hpp"
#include "src/windows/quickchat.hpp"

namespace quorvel::commands::testing {
namespace {

using nlohmann::ordered_json;

class PrefsCommands : public DispatchFixture {
 protected:
  // The "prefs" argument: the stored record as the page would send it back, with `changes` laid over it.
  std::string prefs_args(const ordered_json& changes) {
    // Starting from the live record means each call resends every field as it now stands, so only
    // the keys in changes differ.
    ordered_json prefs = prefs::desktop_prefs_to_json(*config_state->prefs.lock());
    for (const auto& [key, value] : changes.items()) prefs[key] = value;
    return ordered_json{{"prefs", prefs}}.dump();
  }
  prefs::DesktopPrefs live() { return *config_state->prefs.lock(); }
  // Reads the file back; the dereference assumes it exists and parses, so use it only after a
  // save.
  prefs::DesktopPrefs saved() { return *prefs::desktop_prefs_read(prefs_file()); }

  bool login_entry() {
    // True while the current user's Run key holds a Quorvel value, which is how launch at login
    // shows in the emulated registry.
    return system->registry()
        .get(platform::RegistryHive::current_user, framework::kRunKey, "Quorvel")
        .has_value();
  }
  std::set<framework::Accelerator> registered() { return hotkeys->registered(); }
  static framework::Accelerator shortcut(std::string_view text) {
    // Dereferenced unchecked, so only texts that parse may be passed.
    return *framework::GlobalShortcuts::parse(text);
  }
  // Refreshes of the tray so far are seen in its refresh time; each test moves past the one-second limit.
  std::optional<base::Instant> tray_refreshed() { return *tray_state->last_refresh.lock(); }
};

TEST_F(PrefsCommands, GetLaysThePolicyOverTheUsersValues) {
  runtime_config.launch_at_login = false;
  runtime_config.managed = {"UpdateChannel", "LaunchAtLogin"};
  stored_prefs.launch_at_login = true;
  stored_prefs.theme = "dark";
  stored_prefs.popouts = {prefs::SavedPopoutWindow{"/inbox", 1, 2, 300, 400}, std::string("/docs")};
  start();
  // LaunchAtLogin is managed, so the policy's false is shown over the stored true; popouts keep
  // both their forms, an object with float coordinates or a bare route.
  EXPECT_EQ(answer("prefs_get"),
            R"({"launchAtLogin":false,"closeToTray":true,"quickChatShortcut":"Control+Shift+Space",)"
            R"("updateChannel":"stable","notificationsPausedUntil":null,"firstRunDone":false,)"
            R"("notificationsOptedIn":null,"theme":"dark","serverUrl":null,)"
            R"("popouts":[{"route":"/inbox","x":1.0,"y":2.0,"width":300.0,"height":400.0},"/docs"],)"
            R"("closeHintShown":false,"driveEnabled":null,"managed":["UpdateChannel","LaunchAtLogin"],)"
            R"("quickChatShortcutError":null})");
  // The user's own value is kept underneath.
  EXPECT_TRUE(live().launch_at_login);
}

TEST_F(PrefsCommands, GetReadsAPoisonedShortcutErrorAsNull) {
  // The slot is process-wide and stays poisoned: the poisoning runs in a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The reply goes to stderr so the death test's pattern can find quickChatShortcutError there;
  // the exit code carries the real check on how the reply ends.
  EXPECT_EXIT(
      {
        start();
        try {
          // Throwing while the guard holds the slot is what leaves it poisoned; prefs_get must
          // then show null, not the text written here.
          auto held = windows::shortcut_error_lock();
          *held = "That shortcut is used by another app.";
          throw std::runtime_error("registration failed half-way");
        } catch (const std::runtime_error&) {
        }
        const std::string reply = answer("prefs_get");
        std::fputs(reply.c_str(), stderr);
        std::_Exit(reply.ends_with(R"("managed":[],"quickChatShortcutError":null})") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "quickChatShortcutError");
}

TEST_F(PrefsCommands, SetMergesOnlyTheFieldsTheUserMayChange) {
  stored_prefs.first_run_done = true;
  stored_prefs.notifications_opted_in = true;
  stored_prefs.close_to_tray = false;
  stored_prefs.update_channel = "beta";
  stored_prefs.notifications_paused_until = 5;
  stored_prefs.popouts = {std::string("/docs")};
  stored_prefs.close_hint_shown = true;
  stored_prefs.drive_enabled = true;
  stored_prefs.launch_at_login = true;
  start();
  // An object that carries only a theme: the other taken fields go back to their defaults.
  EXPECT_EQ(
      answer("prefs_set", R"({"prefs":{"theme":"light","managed":["x"],"quickChatShortcutError":"y"}})"),
      "null");
  // The managed list and shortcut error sent in the call are ignored, as the last two checks below
  // show.
  auto now = live();
  EXPECT_EQ(now.theme, "light");
  EXPECT_TRUE(now.close_to_tray);
  EXPECT_EQ(now.update_channel, "stable");
  EXPECT_EQ(now.notifications_paused_until, std::nullopt);
  EXPECT_EQ(now.server_url, std::nullopt);
  EXPECT_TRUE(now.launch_at_login);
  // Never lowered, and untouched.
  EXPECT_TRUE(now.first_run_done);
  EXPECT_EQ(now.notifications_opted_in, true);
  EXPECT_EQ(now.popouts, std::vector<prefs::SavedPopout>{std::string("/docs")});
  EXPECT_TRUE(now.close_hint_shown);
  EXPECT_EQ(now.drive_enabled, true);
  EXPECT_TRUE(now.managed.empty());
  EXPECT_EQ(now.quick_chat_shortcut_error, std::nullopt);
  // The merged record was also written to the file.
  EXPECT_EQ(saved(), now);

  // Opted in: null keeps what is stored, false is taken.
  EXPECT_EQ(answer("prefs_set", prefs_args({{"notificationsOptedIn", nullptr}})), "null");
  EXPECT_EQ(live().notifications_opted_in, true);
  EXPECT_EQ(answer("prefs_set", prefs_args({{"notificationsOptedIn", false}, {"firstRunDone", false}})),
            "null");
  EXPECT_EQ(live().notifications_opted_in, false);
  EXPECT_TRUE(live().first_run_done);
}

TEST_F(PrefsCommands, LaunchAtLoginIsAppliedUnlessPolicyHoldsIt) {
  start();
  // Applying first creates the Run entry, so the later check sees prefs_set remove it.
  startup::launch_at_login_apply(*h.app);
  ASSERT_TRUE(login_entry());
  EXPECT_EQ(answer("prefs_set", prefs_args({{"launchAtLogin", false}})), "null");
  EXPECT_FALSE(live().launch_at_login);
  // The same call also marks the first run done.
  EXPECT_TRUE(live().first_run_done);
  EXPECT_FALSE(login_entry());
}

TEST_F(PrefsCommands, AManagedLaunchAtLoginStaysButStillCountsAsTheFirstRun) {
  runtime_config.launch_at_login = true;
  runtime_config.managed = {"LaunchAtLogin", "UpdateChannel"};
  start();
  startup::launch_at_login_apply(*h.app);
  ASSERT_TRUE(login_entry());
  // Both fields are managed, so the sent values are dropped and the entry stays, yet
  // first_run_done is still raised.
  EXPECT_EQ(answer("prefs_set", prefs_args({{"launchAtLogin", false}, {"updateChannel", "beta"}})), "null");
  EXPECT_TRUE(live().launch_at_login);
  EXPECT_EQ(live().update_channel, "stable");
  EXPECT_TRUE(live().first_run_done);
  EXPECT_TRUE(login_entry());
}

TEST_F(PrefsCommands, TheServerChangesOnlyWhenPolicyAllowsIt) {
  stored_prefs.server_url = "https://eu.example.test";
  start();
  const std::string refused =
      R"({"code":"not_allowed","message":"Your organization doesn't allow changing the server."})";
  // Even the stored value is refused: presence alone decides, and nothing else of the call is taken.
  EXPECT_EQ(answer("prefs_set", prefs_args({{"theme", "dark"}})), refused);
  // Nothing of the refused call was taken: there is no theme in memory and no file was written.
  EXPECT_EQ(live().theme, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(prefs_path()));
  // A null serverUrl counts as absent and is accepted; the live value ends up empty.
  EXPECT_EQ(answer("prefs_set", prefs_args({{"serverUrl", nullptr}})), "null");
  EXPECT_EQ(live().server_url, std::nullopt);
}

TEST_F(PrefsCommands, AnAllowedServerIsTakenWithoutLookingAtIt) {
  runtime_config.allow_server_change = true;
  start();
  // With the change allowed, any text is stored as the server, even one that is not an address.
  EXPECT_EQ(answer("prefs_set", prefs_args({{"serverUrl", "not a url"}})), "null");
  EXPECT_EQ(live().server_url, "not a url");
}

TEST_F(PrefsCommands, AMalformedObjectChangesNothingEvenInFieldsThatAreNotTaken) {
  start();
  // Each case fails as a whole, with the framework's reason; duplicate keys are refused rather
  // than resolved to one value.
  const std::pair<std::string, std::string> cases[] = {
      {prefs_args({{"popouts", ordered_json::array({5})}}),
       "data did not match any variant of untagged enum SavedPopout"},
      {prefs_args({{"closeHintShown", "yes"}}), "invalid type: string \"yes\", expected a boolean"},
      {R"({"prefs":{"theme":"dark","theme":"light"}})", "duplicate field `theme`"},
      {R"({"prefs":5})", "invalid type: integer `5`, expected struct DesktopPrefs"},
      {R"({"prefs":null})", "invalid type: null, expected struct DesktopPrefs"},
      {R"({})", "command prefs_set missing required key prefs"},
  };
  for (const auto& [args, reason] : cases) {
    EXPECT_EQ(answer("prefs_set", args),
              framework::Json("invalid args `prefs` for command `prefs_set`: " + reason).dump())
        << args;
  }
  // After all six, the live record still equals the stored one and no file was written.
  EXPECT_EQ(live(), stored_prefs);
  EXPECT_FALSE(std::filesystem::exists(prefs_path()));
}

TEST_F(PrefsCommands, OnlyAChangedPauseRefreshesTheTray) {
  stored_prefs.notifications_paused_until = 1000;
  start();
  // prefs_args({}) resends the stored pause of 1000, so nothing changes and the tray is not
  // refreshed.
  EXPECT_EQ(answer("prefs_set", prefs_args({})), "null");
  EXPECT_EQ(tray_refreshed(), std::nullopt);
  EXPECT_EQ(answer("prefs_set", prefs_args({{"notificationsPausedUntil", 2000}})), "null");
  const auto first = tray_refreshed();
  ASSERT_TRUE(first);
  // The clock moves two seconds, past the limit, so the third refresh gets a later time than the
  // first.
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(answer("prefs_set", prefs_args({{"notificationsPausedUntil", nullptr}})), "null");
  EXPECT_GT(tray_refreshed(), first);
}

TEST_F(PrefsCommands, ANewShortcutIsSavedThenRegistered) {
  start();
  // Before the change only the default shortcut is registered; afterwards only the new one is, and
  // it is in the file.
  ASSERT_EQ(registered(), std::set{shortcut("Control+Shift+Space")});
  EXPECT_EQ(answer("prefs_set", prefs_args({{"quickChatShortcut", "Control+Alt+K"}})), "null");
  EXPECT_EQ(registered(), std::set{shortcut("Control+Alt+K")});
  EXPECT_EQ(saved().quick_chat_shortcut, "Control+Alt+K");
}

TEST_F(PrefsCommands, ARefusedShortcutIsRolledBackAndTheRestOfTheCallStays) {
  start();
  // take() marks the accelerator as held elsewhere, so registering it is refused.
  hotkeys->take(shortcut("Control+Alt+T"));
  EXPECT_EQ(answer("prefs_set", prefs_args({{"quickChatShortcut", "Control+Alt+T"}, {"theme", "dark"}})),
            R"({"code":"shortcut","message":"That shortcut is used by another app."})");
  // The shortcut goes back to the old one while the theme from the same call stays, in memory and
  // in the file.
  EXPECT_EQ(live().quick_chat_shortcut, "Control+Shift+Space");
  EXPECT_EQ(live().theme, "dark");
  EXPECT_EQ(saved(), live());
  EXPECT_EQ(registered(), std::set{shortcut("Control+Shift+Space")});
  // The old shortcut registered again, so no error is left to show.
  auto shown = framework::Json::parse(answer("prefs_get"));
  EXPECT_EQ(shown["quickChatShortcut"], "Control+Shift+Space");
  EXPECT_EQ(shown["quickChatShortcutError"], nullptr);

  // A text that does not parse gets its own message and leaves the registration as it was.
  EXPECT_EQ(answer("prefs_set", prefs_args({{"quickChatShortcut", "Control+Nope"}})),
            R"({"code":"shortcut","message":"That shortcut isn't valid. Try another one."})");
  EXPECT_EQ(registered(), std::set{shortcut("Control+Shift+Space")});
}

TEST_F(PrefsCommands, TheFileIsWrittenOnceTwiceOrThreeTimes) {
  start();
  // Every save fails where a file stands in the folder's place, so each write shows as one warning.
  std::filesystem::create_directories(folder.path());
  std::ofstream(folder.path() / "com.quorvel.desktop") << "in the way";
  hotkeys->take(shortcut("Control+Alt+T"));
  // The arguments are all built here, before any call, from the starting record; so the later
  // cases carry the starting theme and undo the first case's dark theme, which is why the theme is
  // empty at the end.
  const std::pair<std::string, std::size_t> cases[] = {
      {prefs_args({{"theme", "dark"}}), 1},
      {prefs_args({{"quickChatShortcut", "Control+Alt+K"}}), 2},
      {prefs_args({{"quickChatShortcut", "Control+Alt+T"}}), 3},
  };
  // The counts are pinned: a plain change writes once, an accepted shortcut twice, and a refused
  // shortcut three times.
  for (const auto& [args, writes] : cases) {
    log::Capture capture;
    (void)answer("prefs_set", args);
    auto lines = capture.messages(log::Level::warn, "quorvel_desktop_lib::config");
    EXPECT_EQ(lines.size(), writes) << args;
    for (const auto& line : lines) EXPECT_TRUE(line.starts_with("couldn't save desktop prefs: ")) << line;
  }
  // The changes stand in memory.
  EXPECT_EQ(live().theme, std::nullopt);
  // The refused third shortcut was rolled back to the second case's one.
  EXPECT_EQ(live().quick_chat_shortcut, "Control+Alt+K");
}

}  // namespace
}  // namespace quorvel::commands::testing
