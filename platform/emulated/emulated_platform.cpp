/*
 * Builds the emulated platform. create picks the known folders by the options, constructs every
 * emulation, and then, if a seed is given, fills the registry from it. When seeding fails, it
 * returns that error instead of a platform.
 */
#include "platform/emulated/emulated_platform.hpp"

#include <cstdlib>

namespace quorvel::platform::emulated {

EmulatedPlatformOptions EmulatedPlatformOptions::from_environment() {
  EmulatedPlatformOptions options;
  const char* seed = std::getenv("QUORVEL_EMULATED_REGISTRY");
  if (seed != nullptr && *seed != '\0') options.registry_seed = std::filesystem::path(seed);
  return options;
}

std::expected<std::unique_ptr<EmulatedPlatform>, PlatformError> EmulatedPlatform::create(
    const EmulatedPlatformOptions& options) {
  // Both arms yield unique_ptr<EmulatedKnownFolders>; under_root stops the process if it cannot
  // lay out the folders.
  auto folders = options.folders_root
                     ? EmulatedKnownFolders::under_root(*options.folders_root)
                     : std::make_unique<EmulatedKnownFolders>(XdgEnvironment::from_process());
  std::unique_ptr<EmulatedPlatform> emulated(new EmulatedPlatform(std::move(folders)));
  if (options.registry_seed) {
    auto seeded = emulated->registry_.seed_from_file(*options.registry_seed);
    if (!seeded) return std::unexpected(seeded.error());
  }
  return emulated;
}

// Members initialize in declaration order, so known_folders_ and app_user_model_id_ exist before
// toasts_ and cloud_files_ use them. platform_ is declared last and is built from references to
// all the others. The lambda resolves the profile folder through known_folders_ each time it is
// invoked.
EmulatedPlatform::EmulatedPlatform(std::unique_ptr<EmulatedKnownFolders> known_folders)
    : known_folders_(std::move(known_folders)),
      toasts_(app_user_model_id_),
      cloud_files_([this] { return known_folders_->path(KnownFolder::profile); }),
      platform_{registry_,    credentials_, *known_folders_,    shell_,  key_input_,
                power_,       network_,     app_user_model_id_, toasts_, installer_,
                system_info_, cloud_files_, fs_watcher_} {}

}  // namespace quorvel::platform::emulated
