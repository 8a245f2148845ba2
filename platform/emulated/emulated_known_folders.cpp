/*
 * Resolves known folders in one of two modes, chosen by whether root_ is set. With a root, it uses
 * a fixed Windows-style layout under that root, created once by under_root. Otherwise it derives
 * paths from XDG environment texts captured when the object is built. path() checks its failure
 * switch before either mode.
 */
#include "platform/emulated/emulated_known_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "base/fatal.hpp"

namespace quorvel::platform::emulated {

namespace {

std::string environment_variable(const char* name) {
  // getenv gives null for an unset variable; both that and an empty variable become empty text,
  // which absolute() rejects.
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> absolute(const std::string& text) {
  // For example, "tmp" or "./x" give nullopt, so the caller's default is used instead.
  if (text.empty() || text.front() != '/') return std::nullopt;
  return std::filesystem::path(text);
}

std::filesystem::path windows_layout(const std::filesystem::path& profile, KnownFolder folder) {
  switch (folder) {
    case KnownFolder::roaming_app_data:
      return profile / "AppData" / "Roaming";
    case KnownFolder::local_app_data:
      return profile / "AppData" / "Local";
    case KnownFolder::downloads:
      return profile / "Downloads";
    case KnownFolder::profile:
      return profile;
    case KnownFolder::temp:
      return profile / "AppData" / "Local" / "Temp";
  }
  return profile;
}

}  // namespace

XdgEnvironment XdgEnvironment::from_process() {
  return XdgEnvironment{environment_variable("HOME"), environment_variable("XDG_CONFIG_HOME"),
                        environment_variable("XDG_DATA_HOME"), environment_variable("XDG_DOWNLOAD_DIR"),
                        environment_variable("TMPDIR")};
}

EmulatedKnownFolders::EmulatedKnownFolders(XdgEnvironment environment)
    : environment_(std::move(environment)) {}

EmulatedKnownFolders::EmulatedKnownFolders(Tag, std::filesystem::path root) : root_(std::move(root)) {}

std::unique_ptr<EmulatedKnownFolders> EmulatedKnownFolders::under_root(const std::filesystem::path& root) {
  // Tag keeps the root constructor private, so make_unique cannot reach it; hence plain new. The
  // profile is "<root>/home", so a root /t gives /t/home/AppData/Roaming and so on.
  auto folders = std::unique_ptr<EmulatedKnownFolders>(new EmulatedKnownFolders(Tag{}, root / "home"));
  // profile is not in this list, since creating its subfolders creates the profile folder as well.
  for (auto folder : {KnownFolder::roaming_app_data, KnownFolder::local_app_data, KnownFolder::downloads,
                      KnownFolder::temp}) {
    std::error_code error;
    std::filesystem::create_directories(windows_layout(*folders->root_, folder), error);
    if (error)
      base::fatal("cannot lay out the known folders under " + root.string() + ": " + error.message());
  }
  return folders;
}

std::expected<std::filesystem::path, PlatformError> EmulatedKnownFolders::path(KnownFolder folder) {
  if (auto failure = failures_.check("known_folders.path", known_folder_name(folder)))
    return std::unexpected(*failure);
  if (root_) return windows_layout(*root_, folder);
  return xdg_path(folder);
}

std::expected<std::filesystem::path, PlatformError> EmulatedKnownFolders::xdg_path(KnownFolder folder) const {
  // temp is settled before HOME is looked at, so it still resolves when HOME is unset or relative.
  if (folder == KnownFolder::temp) return absolute(environment_.tmpdir).value_or("/tmp");
  auto home = absolute(environment_.home);
  if (!home) return std::unexpected(PlatformError{PlatformErrorCode::not_found, "HOME is not set", 2});
  std::filesystem::path config = absolute(environment_.xdg_config_home).value_or(*home / ".config");
  switch (folder) {
    case KnownFolder::roaming_app_data:
      return config;
    case KnownFolder::local_app_data:
      return absolute(environment_.xdg_data_home).value_or(*home / ".local" / "share");
    case KnownFolder::downloads:
      if (auto downloads = absolute(environment_.xdg_download_dir)) return *downloads;
      // config is the roaming folder already resolved here, so an XDG_CONFIG_HOME of /c makes this
      // read /c/user-dirs.dirs.
      return downloads_from_user_dirs(config).value_or(*home / "Downloads");
    case KnownFolder::profile:
    case KnownFolder::temp:
      break;
  }
  return *home;
}

// The line XDG_DOWNLOAD_DIR="$HOME/Downloads" of user-dirs.dirs: a path either absolute or relative to $HOME.
std::optional<std::filesystem::path> EmulatedKnownFolders::downloads_from_user_dirs(
    const std::filesystem::path& config) const {
  std::ifstream file(config / "user-dirs.dirs");
  constexpr std::string_view kPrefix = "XDG_DOWNLOAD_DIR=\"";
  for (std::string line; std::getline(file, line);) {
    // Skips lines with other keys and lines not closed by a quote. The size test rejects a line
    // that is only the prefix, whose last quote is the prefix's own, so the substr below never
    // runs with a negative length.
    if (!line.starts_with(kPrefix) || line.size() < kPrefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(kPrefix.size(), line.size() - kPrefix.size() - 1);
    // 6 is the length of "$HOME/", so "$HOME/Dl" gives <home>/Dl. xdg_path has already checked
    // that home is absolute.
    if (value.starts_with("$HOME/")) return std::filesystem::path(environment_.home) / value.substr(6);
    // A bare $HOME ends the scan with nullopt, and later lines are not read; the caller then falls
    // back to $HOME/Downloads.
    if (value == "$HOME") return std::nullopt;
    if (auto path = absolute(value)) return path;
  }
  return std::nullopt;
}

}  // namespace quorvel::platform::emulated
