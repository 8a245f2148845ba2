#include "src/startup/wiring.hpp"

#include "framework/facilities/basics.hpp"
#include "framework/facilities/clipboard.hpp"
#include "framework/facilities/deep_link.hpp"
#include "framework/facilities/dialogs.hpp"
#include "framework/facilities/global_shortcut.hpp"
#include "framework/facilities/launch_at_login.hpp"
#include "framework/facilities/opener.hpp"
#include "framework/facilities/single_instance.hpp"
#include "framework/facilities/updater.hpp"
#include "framework/facilities/window_state.hpp"
#include "src/auth/state.hpp"
#include "src/deep_links/deep_links.hpp"
#include "src/drive/drive_state.hpp"
#include "src/drive/start.hpp"
#include "src/drive/windows/platform.hpp"
#include "src/events/events_state.hpp"
#include "src/files/files_state.hpp"
#include "src/menu/menu_state.hpp"
#include "src/notify/notify_state.hpp"
#include "src/os.hpp"
#include "src/tray/badge.hpp"
#include "src/tray/tray.hpp"
#include "src/tray/tray_state.hpp"
#include "src/updater/fetch.hpp"
#include "src/updater/updater_state.hpp"
#include "src/windows/quickchat.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::startup {

void register_facilities(framework::Builder& builder, const FacilityFolders& folders) {
  builder.facility<framework::SingleInstance>(deep_links::single_instance_callback)
      .facility<framework::DeepLinks>()
      // A pop-out's label is random and never comes back, so its geometry would only pile up.
      .facility<framework::WindowStateSaver>(
          framework::WindowStateSettings{folders.app_data, ".window-state.json", {"quickchat", "popout-*"}})
      .facility<framework::Logging>(framework::LoggingSettings{folders.logs})
      .facility<framework::OsInformation>()
      .facility<framework::Opener>()
      .facility<framework::Clipboard>()
      .facility<framework::Dialogs>()
      .facility<framework::ProcessControl>()
      .facility<framework::LaunchAtLogin>(os().registry,
                                          framework::LaunchAtLoginSettings{{"--hidden"}, {}, {}})
      .facility<framework::GlobalShortcuts>(windows::quickchat_shortcut_handler)
      .facility<framework::Updater>(updater::updater_http_fetch(), os().installer);
}

void register_states(framework::Builder& builder, std::shared_ptr<ConfigState> config) {
  auto auth = auth_state_new();
  auth->hooks =
      AuthHooks{windows::quickchat_create_window, windows::quickchat_hide_window, tray::badge_set_count,
                tray::tray_request_refresh, drive::drive_start_in_background};
  builder.manage(std::move(config))
      .manage(std::move(auth))
      .manage(std::make_shared<events::EventsState>())
      .manage(std::make_shared<notify::NotifyState>())
      .manage(std::make_shared<files::FilesState>())
      .manage(std::make_shared<windows::WindowsState>())
      .manage(std::make_shared<tray::TrayState>())
      .manage(std::make_shared<menu::MenuState>())
      .manage(std::make_shared<updater::UpdaterState>())
      .manage(std::shared_ptr<drive::DriveStateHolder>(
          drive::drive_state_holder_new(std::make_unique<drive::WindowsDrivePlatform>(os()))));
}

}  // namespace quorvel::startup
