/*
 * Tests what start-up does with the preferences: `launch_at_login_apply` brings the login entry in
 * line with the runtime policy and the stored preference, and `config_save_prefs_with_popouts`
 * records open popout windows into the preferences and writes `prefs.json`. Each case builds a
 * fresh `App` around an emulated registry, so registry failures can be injected per call. `App`'s
 * destructor deletes the per-process folder that holds the preferences file.
 */
#include "src/startup/prefs_effects.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "framework/facilities/launch_at_login.hpp"
#include "framework/harness.hpp"
#include "platform/emulated/emulated_registry.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel::startup {
namespace {

using framework::testing::Harness;

// A harness application with a `ConfigState` whose file lives in a folder named after the process
// id, a `NotifyState` for route focus, and the launch-at-login facility on the emulated registry
// with the argument `--hidden`.
struct App {
  explicit App(config::RuntimeConfig config = config::runtime_config_builtin("stable"),
               prefs::DesktopPrefs prefs = {}) {
    auto dir = std::filesystem::temp_directory_path() / ("quorvel-effects-" + std::to_string(::getpid()));
    h.builder.manage(std::make_shared<ConfigState>(std::move(config), std::move(prefs), dir / "prefs.json"));
    h.builder.manage(std::make_shared<notify::NotifyState>());
    h.builder.facility<framework::LaunchAtLogin>(
        registry, framework::LaunchAtLoginSettings{{"--hidden"}, "quorvel.exe", ""});
    framework::Config app_config;
    app_config.product_name = "Quorvel";
    h.build(app_config);
  }
  // The folder name depends only on the process id, so all `App`s alive at once in one test share
  // it.
  ~App() { std::filesystem::remove_all(state().prefs_path.parent_path()); }
  ConfigState& state() { return h.app->state<ConfigState>(); }
  framework::LaunchAtLogin& entry() { return *h.app->facility<framework::LaunchAtLogin>(); }

  // Declared before `h`, so it exists before the constructor hands it to the facility and is
  // destroyed only after the harness.
  platform::emulated::EmulatedRegistry registry;
  Harness h;
};

TEST(LaunchAtLoginApply, PolicyThenPreferenceDecide) {
  struct Case {
    std::optional<bool> policy;
    bool preference;
    bool enabled_before;
    bool enabled_after;
  };
  // Rows are policy, preference, entry before, entry after. A set policy wins: `false` removes an
  // entry although the preference is true, and `true` adds one although the preference is false.
  // With no policy the preference alone decides, and an entry already matching it stays.
  const Case cases[] = {
      {false, true, true, false}, {std::nullopt, false, true, false}, {std::nullopt, true, false, true},
      {true, false, false, true}, {std::nullopt, true, true, true},
  };
  for (const auto& c : cases) {
    auto config = config::runtime_config_builtin("stable");
    config.launch_at_login = c.policy;
    prefs::DesktopPrefs prefs;
    prefs.launch_at_login = c.preference;
    App app(config, prefs);
    // The before state is arranged through the facility itself; `ASSERT_TRUE` stops here if that
    // registry write fails.
    if (c.enabled_before) {
      ASSERT_TRUE(app.entry().enable());
    }
    launch_at_login_apply(*app.h.app);
    EXPECT_EQ(*app.entry().is_enabled(), c.enabled_after);
  }
}

// When the entry's state can't be read, apply keeps an existing entry even against the preference,
// yet still adds one the default preferences ask for.
TEST(LaunchAtLoginApply, AnUnknownEntryIsOnlyEverEnabled) {
  auto unknown = [](App& app) {
    // `.times = 1` limits the injected failure to a single `open_key` call, so later registry
    // calls go through.
    app.registry.failures().fail("registry.open_key", {platform::PlatformErrorCode::failed, "busy", 0},
                                 {.times = 1});
  };
  prefs::DesktopPrefs off;
  off.launch_at_login = false;
  App left_alone(config::runtime_config_builtin("stable"), off);
  ASSERT_TRUE(left_alone.entry().enable());
  unknown(left_alone);
  launch_at_login_apply(*left_alone.h.app);
  EXPECT_TRUE(*left_alone.entry().is_enabled());

  App enabled;
  unknown(enabled);
  launch_at_login_apply(*enabled.h.app);
  EXPECT_TRUE(*enabled.entry().is_enabled());

  App refused;
  log::Capture capture;
  // With no limit, every `create_key` fails; the access-denied refusal must show as exactly one
  // warning on the root logger with this prefix.
  refused.registry.failures().fail("registry.create_key",
                                   {platform::PlatformErrorCode::access_denied, "denied", 5});
  launch_at_login_apply(*refused.h.app);
  auto lines = capture.messages(log::Level::warn, log::kRoot);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("couldn't change launch at login: ")) << lines[0];
}

TEST(SavePopouts, OnlyWindowsWithARouteAreSavedAndGeometryIsOptional) {
  App app;
  // Of five windows, only `popout-c` and `popout-d` are expected to be saved. `popout-a` has no
  // route, `popout-b`'s route `inbox` lacks a leading slash, and `main` is not a popout.
  for (const char* label : {"popout-a", "popout-b", "popout-c", "popout-d", "main"}) app.h.window(label);
  {
    // The lock lives only in this block, so its guard is gone before the save runs.
    auto focus = app.h.app->state<notify::NotifyState>().focus.lock();
    (*focus)["popout-b"] = notify::RouteFocus{"inbox", false, std::nullopt, "popout-b"};
    (*focus)["popout-c"] = notify::RouteFocus{"/inbox/7", true, std::nullopt, "popout-c"};
    (*focus)["popout-d"] = notify::RouteFocus{"/tasks", false, std::nullopt, "popout-d"};
    (*focus)["main"] = notify::RouteFocus{"/", true, std::nullopt, "main"};
  }
  // A failed position query for `popout-d` turns its entry from a window with geometry into a bare
  // route string, as `popouts[1]` checks.
  app.h.fail("window.outer_position", "popout-d");
  config_save_prefs_with_popouts(*app.h.app);
  auto popouts = app.state().prefs.lock()->popouts;
  ASSERT_EQ(popouts.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<prefs::SavedPopoutWindow>(popouts[0]));
  EXPECT_EQ(prefs::saved_popout_route(popouts[0]), "/inbox/7");
  EXPECT_EQ(popouts[1], prefs::SavedPopout(std::string("/tasks")));
  // The save also writes the preferences file, not only the in-memory state.
  EXPECT_TRUE(std::filesystem::exists(app.state().prefs_path));
}

}  // namespace
}  // namespace quorvel::startup
