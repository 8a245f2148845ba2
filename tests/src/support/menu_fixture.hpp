#pragma once

// An application with the state objects the menus and the tray read and the windows they act on, on the
// emulated desktop and operating system, with a manual clock under its runtime, the program's window-event
// and menu handlers, and the opener facility. The test's thread is the main thread.

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "framework/facilities/opener.hpp"
#include "framework/harness.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "runtime/runtime.hpp"
#include "src/auth/state.hpp"
#include "src/config/runtime_config.hpp"
#include "src/events/events_state.hpp"
#include "src/menu/actions.hpp"
#include "src/menu/menu_state.hpp"
#include "src/notify/notify_state.hpp"
#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/tray/tray.hpp"
#include "src/windows/window_events.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::testing {

struct MenuFixtureOptions {
  config::RuntimeConfig config = config::runtime_config_builtin("stable");
  prefs::DesktopPrefs prefs = {};
  int64_t wall_ms = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
  std::optional<framework::Image> default_icon = std::nullopt;
  // Creates the tray icon "quorvel" as the setup step does.
  bool tray_icon = true;
};

class MenuFixture {
 public:
  explicit MenuFixture(MenuFixtureOptions options = {}) : clock(options.wall_ms), scoped_clock(clock) {
    folder =
        std::filesystem::temp_directory_path() / ("quorvel-menu-" + base::hex_lower(base::random_bytes(6)));
    auto made = platform::emulated::EmulatedPlatform::create({std::nullopt, folder / "os"});
    if (!made) ADD_FAILURE() << "no emulated platform: " << made.error().message;
    system = std::move(*made);
    scoped_os.emplace(system->platform());
    h.builder.facility<framework::Opener>(opener);
    h.builder.runtime(std::make_unique<runtime::Runtime>(runtime::Runtime::Options{.workers = 2}));
    h.builder.manage(std::make_shared<ConfigState>(std::move(options.config), std::move(options.prefs),
                                                   folder / "prefs.json"));
    h.builder.manage(auth_state_new());
    h.builder.manage(std::make_shared<events::EventsState>());
    h.builder.manage(std::make_shared<notify::NotifyState>());
    h.builder.manage(std::make_shared<windows::WindowsState>());
    h.builder.manage(std::make_shared<tray::TrayState>());
    h.builder.manage(std::make_shared<menu::MenuState>());
    h.builder.on_window_event(windows::on_window_event);
    menu::register_menu_handler(h.builder);
    framework::Config config;
    config.product_name = "Quorvel";
    config.default_window_icon = options.default_icon;
    h.build(config);
    if (options.tray_icon) create_tray_icon();
  }
  ~MenuFixture() {
    if (h.app) h.app->shutdown();
    h.app.reset();
    scoped_os.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  const framework::App& app() const { return *h.app; }
  ConfigState& config() { return h.app->state<ConfigState>(); }
  notify::NotifyState& notify() { return h.app->state<notify::NotifyState>(); }
  tray::TrayState& tray() { return h.app->state<tray::TrayState>(); }
  void sign_in(bool on) { auth_state(app()).signed_in.set(on); }

  // The setup step's part: the base icon, the first menu, the icon with the plain tooltip.
  void create_tray_icon() {
    *tray().base_icon.lock() = tray::tray_default_base_icon(app());
    framework::TrayIconSettings settings;
    settings.id = "quorvel";
    settings.icon = tray::tray_default_base_icon(app());
    settings.tooltip = "Quorvel";
    settings.menu = *tray::tray_build_menu(app());
    settings.show_menu_on_left_click = false;
    settings.on_event = [app = app()](const framework::TrayIcon&, const framework::TrayEvent& event) {
      tray::tray_icon_click(app, event);
    };
    ASSERT_TRUE(app().create_tray_icon(std::move(settings)));
  }

  // What the tray shows now.
  platform::emulated::TrayIconState tray_icon() { return *h.menus.tray("quorvel"); }

  // Moves the manual clock on while the main thread serves the runtime's calls into the framework.
  void advance(base::nanoseconds by) {
    std::atomic<bool> done{false};
    std::thread mover([&] {
      h.app->runtime().advance_and_settle(by);
      done = true;
    });
    h.pump_until([&] { return done.load(); });
    mover.join();
    h.pump();
  }

  base::ManualClock clock;
  base::ScopedClock scoped_clock;
  std::unique_ptr<platform::emulated::EmulatedPlatform> system;
  std::optional<ScopedOs> scoped_os;
  std::shared_ptr<framework::EmulatedOpener> opener = std::make_shared<framework::EmulatedOpener>();
  framework::testing::Harness h;
  std::filesystem::path folder;
};

}  // namespace quorvel::testing
