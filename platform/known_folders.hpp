#pragma once

// The user's known folders. Each lookup can fail; the program has a fallback for each (the temporary folder
// for the application data, no start folder for a Save dialog).

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace quorvel::platform {

enum class KnownFolder {
  // Roams with the profile: the program's preferences and other small files.
  roaming_app_data,
  // Stays on this machine: the log file.
  local_app_data,
  downloads,
  // The user's home folder: the Drive folder.
  profile,
  // The system's temporary folder.
  temp,
};

// "roaming_app_data", "local_app_data", ...
std::string_view known_folder_name(KnownFolder folder);

// Any thread.
class KnownFolders {
 public:
  virtual ~KnownFolders() = default;

  // An absolute path. The folder is not created.
  virtual std::expected<std::filesystem::path, PlatformError> path(KnownFolder folder) = 0;
};

}  // namespace quorvel::platform
