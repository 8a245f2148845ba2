/*
 * Tests lifecycle::on_run_event as the run-loop handler. Closing the last window does not end the
 * program, and an exit request saves pop-out routes to prefs.json and attempts a pending update.
 * Other run events pass through untouched. SetupFixture supplies the app, the emulated desktop,
 * the shared states and the root folder holding prefs.json.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "base/log.hpp"
#include "framework/types.hpp"
#include "src/lifecycle/lifecycle.hpp"
#include "tests/src/support/setup_fixture.hpp"

namespace quorvel::testing {
namespace {

class Exit : public SetupFixture {
 protected:
  // Reads prefs.json from the fixture root; a missing file reads as an empty string.
  std::string prefs_file() const {
    std::ifstream in(root / "prefs.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Opens a window with the given label at the web UI root and fails the test if creation fails.
  framework::Window open(const std::string& label) {
    framework::WindowSettings settings;
    settings.label = label;
    settings.url = "/";
    auto made = app->create_window(std::move(settings));
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return *made;
  }
};

TEST_F(Exit, ClosingTheLastWindowDoesNotEndTheProgram) {
  prefs::DesktopPrefs prefs;
  prefs.close_to_tray = false;
  manage_states(prefs);
  build();
  open("main");
  // Once the window is gone (and the framework asked to exit without a code), the test quits with code 3:
  // the loop ends with 3 only if the first request was refused.
  std::function<void()> quit_once_gone = [&] {
    // Re-posts itself until the closed window is really gone, so exit(3) comes only after the
    // close is done.
    if (desktop.window("main")) {
      app->post(quit_once_gone);
      return;
    }
    app->exit(3);
  };
  app->post([&] {
    // Acts as the user's close button; with close_to_tray off the window is destroyed.
    desktop.window("main")->user_close();
    app->post(quit_once_gone);
  });
  EXPECT_EQ(app->run_return(&lifecycle::on_run_event), 3);
  EXPECT_FALSE(desktop.window("main"));
}

TEST_F(Exit, QuittingSavesThePopOutsAndTriesTheWaitingUpdate) {
  manage_states();
  build();
  open("main");
  const std::string popout = "popout-0123456789abcdef0123456789abcdef";
  open(popout);
  // A focus entry for the pop-out whose route the exit step must write into prefs.json.
  notify->focus.lock()->emplace(popout, notify::RouteFocus{"/phone?tab=calls", true, std::nullopt, popout});
  updater::PendingUpdate waiting;
  waiting.version = "2.0.0";
  *updater->pending.lock() = waiting;
  log::Capture capture;

  app->exit(0);
  EXPECT_EQ(app->run_return(&lifecycle::on_run_event), 0);

  EXPECT_NE(prefs_file().find("/phone?tab=calls"), std::string::npos) << prefs_file();
  // The waiting update is tried on exit, and the test expects that attempt to log exactly one
  // updater error.
  EXPECT_EQ(capture.messages(log::Level::error, "quorvel_desktop_lib::updater").size(), 1u);
}

TEST_F(Exit, OtherRunEventsAreLeftAlone) {
  manage_states();
  build();
  // Neither ready nor a plain exit is prevented, and neither writes prefs.json.
  for (auto event : {framework::RunEvent::ready(), framework::RunEvent::exit(0)}) {
    lifecycle::on_run_event(*app, event);
    EXPECT_FALSE(event.exit_prevented());
  }
  EXPECT_FALSE(std::filesystem::exists(root / "prefs.json"));
}

TEST_F(Exit, NothingWaitingIsNoInstall) {
  manage_states();
  build();
  log::Capture capture;
  // An exit request with no pending update is not prevented and logs nothing under the updater,
  // but prefs are still saved.
  auto request = framework::RunEvent::exit_requested(0);
  lifecycle::on_run_event(*app, request);
  EXPECT_FALSE(request.exit_prevented());
  EXPECT_TRUE(capture.messages("quorvel_desktop_lib::updater").empty());
  EXPECT_TRUE(std::filesystem::exists(root / "prefs.json"));
}

}  // namespace
}  // namespace quorvel::testing
