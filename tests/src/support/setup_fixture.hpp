#pragma once

// An application of the shell on the emulated desktop and platform, with a manual clock: what the setup,
// lifecycle and deep-link tests drive. The test's thread is the main thread; it pumps the loop by hand.
// Whatever the application kept process-wide (its handle, the last resume) is forgotten at the end.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/event_loop.hpp"
#include "framework/facilities/deep_link.hpp"
#include "framework/facilities/global_shortcut.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "platform/emulated/menu_tray.hpp"
#include "platform/emulated/webview.hpp"
#include "runtime/runtime.hpp"
#include "src/app_handle.hpp"
#include "src/auth/state.hpp"
#include "src/config/runtime_config.hpp"
#include "src/events/events_state.hpp"
#include "src/files/files_state.hpp"
#include "src/lifecycle/clock_watch.hpp"
#include "src/lifecycle/lifecycle.hpp"
#include "src/menu/menu_state.hpp"
#include "src/notify/notify_state.hpp"
#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/tray/tray_state.hpp"
#include "src/updater/updater_state.hpp"
#include "src/windows/quickchat.hpp"
#include "src/windows/window_events.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::testing {

namespace emulated = platform::emulated;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SetupFixture : public ::testing::Test {
 protected:
  SetupFixture() {
    root = fs::temp_directory_path() / ("quorvel-setup-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    auto made = emulated::EmulatedPlatform::create({.registry_seed = std::nullopt, .folders_root = root});
    if (!made) ADD_FAILURE() << made.error().message;
    system = std::move(*made);
    scoped_os.emplace(system->platform());
    builder.platform({&desktop, &menus});
    builder.runtime(std::make_unique<runtime::Runtime>(runtime::Runtime::Options{.workers = 2}));
    builder.facility<framework::DeepLinks>();
    builder.facility<framework::GlobalShortcuts>(windows::quickchat_shortcut_handler, hotkeys);
    builder.on_window_event(windows::on_window_event);
  }

  ~SetupFixture() override {
    lifecycle::lifecycle_thread_stop_for_tests();
    app_handle_global_forget_for_tests();
    lifecycle::lifecycle_forget_for_tests();
    if (app) app->shutdown();
    scoped_os.reset();
    fs::remove_all(root);
  }

  // The state objects the shell's own steps look up; `prefs` is what "prefs.json" held at start.
  void manage_states(prefs::DesktopPrefs prefs = {}) {
    config_state = std::make_shared<ConfigState>(config::runtime_config_builtin("stable"), std::move(prefs),
                                                 root / "prefs.json");
    builder.manage(config_state);
    builder.manage(auth);
    builder.manage(events);
    builder.manage(notify);
    builder.manage(files);
    builder.manage(updater);
    builder.manage(windows);
    builder.manage(tray);
    builder.manage(menu);
  }

  // `icon`: the application's default window icon.
  framework::App& build(std::vector<std::string> args = {"/opt/quorvel/quorvel.exe"},
                        std::optional<framework::Image> icon = std::nullopt) {
    builder.args(std::move(args));
    framework::Config config;
    config.product_name = "Quorvel";
    config.identifier = "com.quorvel.desktop";
    config.plugins["deep-link"] = {{"schemes", {"quorvel"}}};
    config.default_window_icon = std::move(icon);
    auto built = builder.build(std::move(config));
    if (!built) ADD_FAILURE() << "build failed: " << built.error();
    app.emplace(*built);
    return *app;
  }

  std::size_t pump() { return app->loop().run_pending(); }
  bool pump_until(const std::function<bool()>& done) { return app->loop().run_until(done); }

  // Moves virtual time and lets every task woken on the way run, while the main thread serves the window
  // operations those tasks make; then runs the main thread's queue.
  void advance(base::nanoseconds by) {
    std::atomic<bool> done{false};
    std::thread mover([&] {
      app->runtime().advance_and_settle(by);
      done = true;
    });
    const bool finished = app->loop().run_until([&] { return done.load(); }, std::chrono::seconds(30));
    mover.join();
    EXPECT_TRUE(finished) << "the runtime did not settle";
    pump();
  }

  // The events the program sent to every window, as a listener of the program hears them.
  std::shared_ptr<std::vector<std::string>> record(const std::string& event) {
    auto heard = std::make_shared<std::vector<std::string>>();
    app->listen(event, [heard](const framework::Event& e) { heard->push_back(e.payload.dump()); });
    return heard;
  }

  fs::path root;
  base::ManualClock clock;
  base::ScopedClock scoped_clock{clock};
  std::unique_ptr<emulated::EmulatedPlatform> system;
  std::optional<ScopedOs> scoped_os;
  emulated::EmulatedDesktop desktop;
  emulated::EmulatedMenus menus{desktop};
  framework::Builder builder;
  std::shared_ptr<ConfigState> config_state;
  std::shared_ptr<AuthState> auth = auth_state_new();
  std::shared_ptr<events::EventsState> events = std::make_shared<events::EventsState>();
  std::shared_ptr<notify::NotifyState> notify = std::make_shared<notify::NotifyState>();
  std::shared_ptr<files::FilesState> files = std::make_shared<files::FilesState>();
  std::shared_ptr<updater::UpdaterState> updater = std::make_shared<updater::UpdaterState>();
  std::shared_ptr<windows::WindowsState> windows = std::make_shared<windows::WindowsState>();
  std::shared_ptr<tray::TrayState> tray = std::make_shared<tray::TrayState>();
  std::shared_ptr<menu::MenuState> menu = std::make_shared<menu::MenuState>();
  std::shared_ptr<framework::EmulatedHotkeys> hotkeys = std::make_shared<framework::EmulatedHotkeys>();
  std::optional<framework::App> app;
};

}  // namespace quorvel::testing
