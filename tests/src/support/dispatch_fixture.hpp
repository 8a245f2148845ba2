#pragma once

// The application as the dispatcher's tests need it: the emulated desktop, page and operating system, a
// manual clock, the opener facility, the state objects the commands read, and `invoke_dispatch` installed as
// the command handler. Commands are called from a window's page through the real bridge.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/clock.hpp"
#include "framework/facilities/global_shortcut.hpp"
#include "framework/facilities/launch_at_login.hpp"
#include "framework/facilities/opener.hpp"
#include "framework/harness.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "platform/temp_dir.hpp"
#include "src/auth/state.hpp"
#include "src/commands/dispatch.hpp"
#include "src/drive/drive_state.hpp"
#include "src/events/events_state.hpp"
#include "src/files/files_state.hpp"
#include "src/menu/menu_state.hpp"
#include "src/notify/notify_state.hpp"
#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/tray/tray_state.hpp"
#include "src/updater/updater_state.hpp"
#include "src/windows/quickchat.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::commands::testing {

namespace emulated = platform::emulated;

// A Drive platform that is always there and never running; it counts the refreshes asked of it.
class IdleDrivePlatform final : public drive::DrivePlatform {
 public:
  bool is_supported() const override { return true; }
  std::optional<std::string> root_path() const override { return std::nullopt; }
  void refresh() override { ++refreshes; }
  std::atomic<int> refreshes{0};
};

class DispatchFixture : public ::testing::Test {
 protected:
  // Builds the application with `runtime_config` and `stored_prefs` and opens the window "main".
  void start() {
    config_state = std::make_shared<ConfigState>(runtime_config, stored_prefs, prefs_path());
    if (custom_drive_platform) {
      drive_state = drive::drive_state_holder_new(std::move(custom_drive_platform));
    } else {
      auto platform = std::make_unique<IdleDrivePlatform>();
      drive_platform = platform.get();
      drive_state = drive::drive_state_holder_new(std::move(platform));
    }
    h.builder.facility<framework::Opener>(opener);
    h.builder.facility<framework::LaunchAtLogin>(
        system->registry(),
        framework::LaunchAtLoginSettings{{"--hidden"}, "/opt/quorvel/quorvel", "Quorvel"});
    h.builder.facility<framework::GlobalShortcuts>(windows::quickchat_shortcut_handler, hotkeys);
    // The ten state objects, in start-up's order.
    h.builder.manage(config_state);
    h.builder.manage(auth_state);
    h.builder.manage(events_state);
    h.builder.manage(notify_state);
    h.builder.manage(files_state);
    h.builder.manage(windows_state);
    h.builder.manage(tray_state);
    h.builder.manage(menu_state);
    h.builder.manage(updater_state);
    h.builder.manage(drive_state);
    h.builder.on_command([](framework::Invocation call) { return invoke_dispatch(std::move(call)); });
    h.build();
    // As the setup step does; the slot of its error is process-wide.
    *windows::shortcut_error_lock() = std::nullopt;
    (void)windows::quickchat_register_shortcut(*h.app);
    h.window("main");
  }

  // Calls `key` from the page of `label` and waits for the answer.
  std::shared_ptr<emulated::PageReply> call(const std::string& key, const std::string& args = "{}",
                                            const std::string& label = "main") {
    auto reply = h.call(label, key, args);
    EXPECT_TRUE(reply->ready()) << key << " was not answered";
    return reply;
  }
  // Calls `key` with a raw byte body instead of JSON arguments.
  std::shared_ptr<emulated::PageReply> call_raw(const std::string& key, std::string bytes) {
    auto reply = h.desktop.window("main")->page().call_raw(key, std::move(bytes));
    h.pump_until([&] { return reply->ready(); });
    EXPECT_TRUE(reply->ready()) << key << " was not answered";
    return reply;
  }
  // The answer's JSON text, whether the call succeeded or failed.
  std::string answer(const std::string& key, const std::string& args = "{}") {
    return call(key, args)->json();
  }

  std::filesystem::path prefs_path() const { return folder.path() / "com.quorvel.desktop" / "prefs.json"; }
  std::string prefs_file() const {
    std::ifstream in(prefs_path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  base::ManualClock clock;
  base::ScopedClock scoped_clock{clock};
  emulated::TempDir folder;
  std::unique_ptr<emulated::EmulatedPlatform> system =
      *emulated::EmulatedPlatform::create({.folders_root = folder.path() / "folders"});
  ScopedOs scoped_os{system->platform()};

  config::RuntimeConfig runtime_config = config::runtime_config_builtin("stable");
  prefs::DesktopPrefs stored_prefs;
  std::shared_ptr<framework::EmulatedOpener> opener = std::make_shared<framework::EmulatedOpener>();
  std::shared_ptr<ConfigState> config_state;
  std::shared_ptr<framework::EmulatedHotkeys> hotkeys = std::make_shared<framework::EmulatedHotkeys>();
  std::shared_ptr<AuthState> auth_state = auth_state_new();
  std::shared_ptr<events::EventsState> events_state = std::make_shared<events::EventsState>();
  std::shared_ptr<notify::NotifyState> notify_state = std::make_shared<notify::NotifyState>();
  std::shared_ptr<files::FilesState> files_state = std::make_shared<files::FilesState>();
  std::shared_ptr<updater::UpdaterState> updater_state = std::make_shared<updater::UpdaterState>();
  std::shared_ptr<drive::DriveStateHolder> drive_state;
  IdleDrivePlatform* drive_platform = nullptr;
  // A test's own Drive platform, taken by start() instead of the idle one.
  std::unique_ptr<drive::DrivePlatform> custom_drive_platform;
  std::shared_ptr<windows::WindowsState> windows_state = std::make_shared<windows::WindowsState>();
  std::shared_ptr<tray::TrayState> tray_state = std::make_shared<tray::TrayState>();
  std::shared_ptr<menu::MenuState> menu_state = std::make_shared<menu::MenuState>();

  // Last: the application goes before the state, the operating system and the clock it uses.
  framework::testing::Harness h;
};

}  // namespace quorvel::commands::testing
