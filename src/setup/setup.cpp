/*
 * Runs the application's setup step in a fixed sequence and installs it on the builder. app_setup
 * calls one helper per stage; only the tray icon (its menu and icon) and the main window return an
 * error, while every other stage logs, discards or ignores its result and setup continues.
 * Preferences are read through ConfigState snapshots, and the first-run launch-at-login change is
 * saved through the prefs store's numbered copies.
 */
#include "src/setup/setup.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/log.hpp"
#include "framework/facilities/deep_link.hpp"
#include "platform/registry.hpp"
#include "runtime/runtime.hpp"
#include "src/app_handle.hpp"
#include "src/auth/tokens.hpp"
#include "src/config/runtime_config.hpp"
#include "src/deep_links/deep_links.hpp"
#include "src/drive/cli_args.hpp"
#include "src/drive/start.hpp"
#include "src/events/events.hpp"
#include "src/lifecycle/clock_watch.hpp"
#include "src/lifecycle/lifecycle.hpp"
#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/startup/prefs_effects.hpp"
#include "src/tray/tray.hpp"
#include "src/updater/background.hpp"
#include "src/webui_events.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/popout.hpp"
#include "src/windows/quickchat.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::setup {

namespace {

// The taskbar groups the windows, and the toasts are shown, under this id. Nothing here is worth a line in
// the log: without the key the system still shows the toasts, only without the product's name and icon.
void register_app_user_model_id(const framework::App& app) {
  const std::string& identifier = app.config().identifier;
  // The key path is the pattern with the identifier in its braces: an identifier "myapp" gives
  // Software\Classes\AppUserModelId\myapp under the current user, opened for reading and writing.
  auto key = os().registry.create_key(platform::RegistryHive::current_user,
                                      fmt::format(fmt::runtime(kAppUserModelIdKey), identifier),
                                      platform::RegistryAccess::read_write);
  // When the key can't be created, both values are skipped, but the process's id below is still
  // set; set_value failures are discarded.
  if (key) {
    const auto name = platform::registry_sz(kAppDisplayName);
    (void)(*key)->set_value("DisplayName", name.type, name.data);
    std::error_code ec;
    // The icon value is the path that the /proc/self/exe link resolves to; when the link can't be
    // read, IconUri is simply not written.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      const auto icon = platform::registry_sz(executable.string());
      (void)(*key)->set_value("IconUri", icon.type, icon.data);
    }
  }
  (void)os().app_user_model_id.set_for_process(identifier);
}

// The tray icon stays for the life of the process; the tray's refresh finds it again by its id.
framework::Result<void> create_tray_icon(const framework::App& app) {
  *tray::tray_state(app).base_icon.lock() = app.config().default_window_icon;
  auto menu = tray::tray_build_menu(app);
  if (!menu) return std::unexpected(menu.error());
  framework::TrayIconSettings settings;
  settings.id = std::string(tray::kTrayIconId);
  settings.tooltip = std::string(tray::kTrayTooltip);
  settings.icon = app.config().default_window_icon;
  settings.menu = std::move(*menu);
  // Left clicks don't open the menu; they reach on_event and so tray_icon_click, through a lambda
  // that holds its own App value.
  settings.show_menu_on_left_click = false;
  settings.on_event = [app](const framework::TrayIcon&, const framework::TrayEvent& event) {
    tray::tray_icon_click(app, event);
  };
  auto icon = app.create_tray_icon(std::move(settings));
  if (!icon) return std::unexpected(icon.error());
  return {};
}

void register_quickchat_shortcut(const framework::App& app) {
  if (auto registered = windows::quickchat_register_shortcut(app); !registered)
    log::warn(log::kRoot, "quick chat shortcut: {}", registered.error().message);
}

// While the first run is not done, every start turns launch at login on again. The file is written on the
// blocking pool: the first window needs only the record, and a save cut short is made again next start.
void first_run_launch_at_login(const framework::App& app) {
  auto& config = app.state<ConfigState>();
  // Nothing to do once the first run is done; this check and the change below take the prefs lock
  // separately.
  if (prefs_snapshot(config).first_run_done) return;
  PrefsCopy copy;
  {
    auto held = config.prefs.lock();
    held->launch_at_login = true;
    // The copy is numbered while the lock is held, so if a later change's copy (say number 2) is
    // saved first, prefs_save_copy skips this one (number 1) rather than overwrite the newer file.
    copy = prefs_copy_locked(config, *held);
  }
  // The save runs on the blocking pool from a spawned task, so app_setup returns without waiting
  // for the disk; a failed save is only logged.
  app.runtime().spawn([app, copy = std::move(copy)]() -> boost::asio::awaitable<void> {
    co_await app.runtime().spawn_blocking([&] { prefs_save_copy(app.state<ConfigState>(), copy); });
  });
}

void route_launch_links(const framework::App& app) {
  auto* facility = app.facility<framework::DeepLinks>();
  // Without the deep-link facility, or with no links for this launch, nothing is routed; otherwise
  // each link is handled in the order given.
  if (!facility) return;
  auto links = facility->get_current();
  if (!links) return;
  for (const auto& link : *links) deep_links::deep_link_handle(app, link);
}

void listen_to_events(const framework::App& app) {
  app.listen(std::string(framework::kNewUrlEvent),
             [app](const framework::Event& event) { deep_links::on_deep_link_new_url(app, event); });
  webui_events_listen(app);
}

void register_system_notifications() {
  // Each registration reports failure as a nonzero code; a failure is logged and setup goes on
  // without that notification. The power callback's result is discarded.
  if (auto failed = os().power.register_suspend_resume(
          [](std::uint32_t type) { (void)lifecycle::lifecycle_power_callback(type); });
      failed != 0) {
    log::warn(lifecycle::kNativeLog, "couldn't register for suspend/resume notifications ({})",
              lifecycle::win32_error_display(failed));
  }
  if (auto failed = os().network.register_connectivity_change(&lifecycle::lifecycle_network_callback,
                                                              platform::InitialNotification::no);
      failed != 0) {
    log::warn(lifecycle::kNativeLog, "couldn't register for network change notifications ({})",
              lifecycle::win32_error_display(failed));
  }
}

void restore_popouts(const framework::App& app) {
  const auto saved = prefs_snapshot(app.state<ConfigState>()).popouts;
  // At most kRestoredPopoutsLimit entries are reopened, in saved order: with seven saved, the
  // first five open and the last two stay closed.
  for (std::size_t i = 0; i < saved.size() && i < kRestoredPopoutsLimit; ++i) {
    const auto* window = std::get_if<prefs::SavedPopoutWindow>(&saved[i]);
    // An entry saved as a route alone opens with no geometry; the result of opening is ignored.
    std::optional<prefs::SavedPopoutWindow> geometry =
        window ? std::optional<prefs::SavedPopoutWindow>(*window) : std::nullopt;
    (void)windows::window_open_popout(app, prefs::saved_popout_route(saved[i]), std::nullopt,
                                      std::move(geometry));
  }
}

}  // namespace

framework::Result<void> app_setup(const framework::App& app, std::optional<std::string> connect_src,
                                  bool start_hidden) {
  if (connect_src) log::info(log::kRoot, "CSP connect-src: {}", *connect_src);
  app.state<windows::WindowsState>().start_hidden.exchange(start_hidden);
  register_app_user_model_id(app);

  // The tray and main-window failures are the only ones returned, ending setup before any later
  // stage runs.
  if (auto tray = create_tray_icon(app); !tray) return tray;
  if (auto main = windows::window_create_main(app); !main) return std::unexpected(main.error());
  register_quickchat_shortcut(app);

  // The first-run change to launch_at_login is already in memory when launch_at_login_apply runs.
  first_run_launch_at_login(app);
  startup::launch_at_login_apply(app);
  route_launch_links(app);
  listen_to_events(app);

  // Before the registrations and the thread, so that their first callback finds it.
  app_handle_global_set(app);
  register_system_notifications();
  lifecycle::lifecycle_thread_start();

  events::events_start(app);
  (void)auth_spawn_launch_restore(app);
  restore_popouts(app);
  updater::updater_start(app);
  drive::drive_sign_in_watcher_spawn(app);
  (void)drive::drive_handle_cli_args(app, app.args());
  return {};
}

framework::Builder& app_setup_register(framework::Builder& builder, std::optional<std::string> connect_src,
                                       bool start_hidden) {
  // The closure keeps connect_src and start_hidden; each run of the step passes app_setup its own
  // copy of connect_src.
  return builder.setup([connect_src = std::move(connect_src), start_hidden](const framework::App& app) {
    return app_setup(app, connect_src, start_hidden);
  });
}

}  // namespace quorvel::setup
