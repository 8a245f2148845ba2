#pragma once

// The known folders, either under the user's XDG folders or under a root a test chooses.
//
// XDG: profile $HOME; roaming application data $XDG_CONFIG_HOME (else $HOME/.config); local application data
// $XDG_DATA_HOME (else $HOME/.local/share); downloads $XDG_DOWNLOAD_DIR, else the XDG_DOWNLOAD_DIR line of
// the user-dirs.dirs file in the configuration folder, else $HOME/Downloads; temp $TMPDIR (else /tmp).
// Relative XDG paths are ignored, as the XDG rules say. Without $HOME every folder but temp is not_found.
//
// Under a root: the Windows layout of a profile folder "<root>/home" (AppData/Roaming, AppData/Local,
// Downloads, AppData/Local/Temp), created when the object is built.
//
// Failure switch (subject: the folder's name, such as "roaming_app_data"): "known_folders.path".

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/emulated/failure_switches.hpp"
#include "platform/known_folders.hpp"

namespace quorvel::platform::emulated {

// The environment the XDG folders come from; empty texts are unset variables.
struct XdgEnvironment {
  std::string home = {};
  std::string xdg_config_home = {};
  std::string xdg_data_home = {};
  std::string xdg_download_dir = {};
  std::string tmpdir = {};

  static XdgEnvironment from_process();
};

class EmulatedKnownFolders final : public KnownFolders {
 public:
  explicit EmulatedKnownFolders(XdgEnvironment environment);
  // Creates the layout under `root`; a failure to create it stops the process (a fault of the test setup).
  static std::unique_ptr<EmulatedKnownFolders> under_root(const std::filesystem::path& root);

  std::expected<std::filesystem::path, PlatformError> path(KnownFolder folder) override;

  FailureSwitches& failures() { return failures_; }

 private:
  struct Tag {};
  EmulatedKnownFolders(Tag, std::filesystem::path root);

  std::expected<std::filesystem::path, PlatformError> xdg_path(KnownFolder folder) const;
  std::optional<std::filesystem::path> downloads_from_user_dirs(const std::filesystem::path& config) const;

  FailureSwitches failures_{{"known_folders.path"}};
  XdgEnvironment environment_;
  std::optional<std::filesystem::path> root_;
};

}  // namespace quorvel::platform::emulated
