#pragma once

// The emulated platform: one emulation behind each platform interface, built together and bundled as a
// `Platform`. Tests and the demo reach each emulation through its accessor to act as the user or the system
// (raise a power event, click a toast, make an operation fail).

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/emulated/cloud_files/emulated_cloud_files.hpp"
#include "platform/emulated/emulated_credentials.hpp"
#include "platform/emulated/emulated_fs_watch.hpp"
#include "platform/emulated/emulated_installer.hpp"
#include "platform/emulated/emulated_known_folders.hpp"
#include "platform/emulated/emulated_power.hpp"
#include "platform/emulated/emulated_registry.hpp"
#include "platform/emulated/emulated_shell.hpp"
#include "platform/emulated/emulated_system_info.hpp"
#include "platform/emulated/emulated_toasts.hpp"
#include "platform/platform.hpp"

namespace quorvel::platform::emulated {

struct EmulatedPlatformOptions {
  // A JSON file that seeds the registry (see EmulatedRegistry).
  std::optional<std::filesystem::path> registry_seed = std::nullopt;
  // Known folders under this root; none: under the user's XDG folders.
  std::optional<std::filesystem::path> folders_root = std::nullopt;

  // The registry seed named by the environment variable QUORVEL_EMULATED_REGISTRY, if set and not empty.
  static EmulatedPlatformOptions from_environment();
};

class EmulatedPlatform {
 public:
  // A registry seed that cannot be read or is not of the seed's form: that error, and no platform.
  static std::expected<std::unique_ptr<EmulatedPlatform>, PlatformError> create(
      const EmulatedPlatformOptions& options = EmulatedPlatformOptions::from_environment());

  EmulatedPlatform(const EmulatedPlatform&) = delete;
  EmulatedPlatform& operator=(const EmulatedPlatform&) = delete;

  // Valid as long as this object lives.
  Platform& platform() { return platform_; }

  EmulatedRegistry& registry() { return registry_; }
  EmulatedCredentials& credentials() { return credentials_; }
  EmulatedKnownFolders& known_folders() { return *known_folders_; }
  EmulatedShell& shell() { return shell_; }
  EmulatedKeyInput& key_input() { return key_input_; }
  EmulatedPower& power() { return power_; }
  EmulatedNetwork& network() { return network_; }
  EmulatedAppUserModelId& app_user_model_id() { return app_user_model_id_; }
  EmulatedToasts& toasts() { return toasts_; }
  EmulatedInstaller& installer() { return installer_; }
  EmulatedSystemInfo& system_info() { return system_info_; }
  EmulatedCloudFiles& cloud_files() { return cloud_files_; }
  EmulatedFsWatcher& fs_watcher() { return fs_watcher_; }

 private:
  explicit EmulatedPlatform(std::unique_ptr<EmulatedKnownFolders> known_folders);

  EmulatedRegistry registry_;
  EmulatedCredentials credentials_;
  std::unique_ptr<EmulatedKnownFolders> known_folders_;
  EmulatedShell shell_;
  EmulatedKeyInput key_input_;
  EmulatedPower power_;
  EmulatedNetwork network_;
  EmulatedAppUserModelId app_user_model_id_;
  EmulatedToasts toasts_;
  EmulatedInstaller installer_;
  EmulatedSystemInfo system_info_;
  EmulatedCloudFiles cloud_files_;
  EmulatedFsWatcher fs_watcher_;
  Platform platform_;
};

}  // namespace quorvel::platform::emulated
