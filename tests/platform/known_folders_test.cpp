/*
 * Tests where the emulated known folders resolve. Under a root, they follow a Windows-style
 * profile layout beneath root/home and exist on disk. From an XdgEnvironment, they follow the XDG
 * variables and fall back to paths under home. A failure injected for one folder leaves the others
 * working.
 */
#include "platform/emulated/emulated_known_folders.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace quorvel::platform::emulated {
namespace {

TEST(KnownFolders, UnderARootTheWindowsLayoutExists) {
  TempDir root;
  auto folders = EmulatedKnownFolders::under_root(root.path());
  auto home = root.path() / "home";
  struct Case {
    KnownFolder folder;
    std::filesystem::path expected;
  } cases[] = {
      {KnownFolder::roaming_app_data, home / "AppData" / "Roaming"},
      {KnownFolder::local_app_data, home / "AppData" / "Local"},
      {KnownFolder::downloads, home / "Downloads"},
      {KnownFolder::profile, home},
      {KnownFolder::temp, home / "AppData" / "Local" / "Temp"},
  };
  for (const auto& c : cases) {
    auto path = folders->path(c.folder);
    ASSERT_TRUE(path) << known_folder_name(c.folder);
    EXPECT_EQ(*path, c.expected);
    // under_root creates each folder, not just its path.
    EXPECT_TRUE(std::filesystem::is_directory(*path)) << *path;
  }
}

TEST(KnownFolders, XdgFoldersWithTheirFallbacks) {
  TempDir home;
  auto folder = [](XdgEnvironment environment, KnownFolder which) {
    return EmulatedKnownFolders(std::move(environment)).path(which);
  };
  auto h = home.path().string();
  // Without xdg_config_home, roaming data falls back to home/.config.
  EXPECT_EQ(*folder({.home = h}, KnownFolder::roaming_app_data), home.path() / ".config");
  EXPECT_EQ(*folder({.home = h, .xdg_config_home = "/cfg"}, KnownFolder::roaming_app_data), "/cfg");
  // A relative value is ignored, and the home-based fallback applies instead.
  EXPECT_EQ(*folder({.home = h, .xdg_config_home = "relative"}, KnownFolder::roaming_app_data),
            home.path() / ".config")
      << "relative XDG paths are ignored";
  EXPECT_EQ(*folder({.home = h}, KnownFolder::local_app_data), home.path() / ".local" / "share");
  EXPECT_EQ(*folder({.home = h, .xdg_data_home = "/data"}, KnownFolder::local_app_data), "/data");
  EXPECT_EQ(*folder({.home = h}, KnownFolder::profile), home.path());
  EXPECT_EQ(*folder({.home = h}, KnownFolder::downloads), home.path() / "Downloads");
  EXPECT_EQ(*folder({.home = h, .xdg_download_dir = "/dl"}, KnownFolder::downloads), "/dl");
  // temp needs no home: it defaults to /tmp, and tmpdir overrides that.
  EXPECT_EQ(*folder({}, KnownFolder::temp), "/tmp");
  EXPECT_EQ(*folder({.tmpdir = "/var/tmp"}, KnownFolder::temp), "/var/tmp");
  // With no home, profile fails with not_found.
  EXPECT_EQ(folder({}, KnownFolder::profile).error().code, PlatformErrorCode::not_found);

  std::filesystem::create_directories(home.path() / ".config");
  // Without xdg_download_dir, the user-dirs.dirs file under .config is read. Its comment line is
  // skipped, the quotes are stripped, $HOME is expanded, and the non-ASCII name is kept.
  std::ofstream(home.path() / ".config" / "user-dirs.dirs")
      << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  EXPECT_EQ(*folder({.home = h}, KnownFolder::downloads), home.path() / "Téléchargements");
}

TEST(KnownFolders, EachFolderCanBeMadeToFailAlone) {
  TempDir root;
  auto folders = EmulatedKnownFolders::under_root(root.path());
  // The subject limits the failure to roaming_app_data, so temp still resolves.
  folders->failures().fail("known_folders.path", {PlatformErrorCode::not_found, "no folder", 2},
                           {.subject = "roaming_app_data"});
  EXPECT_FALSE(folders->path(KnownFolder::roaming_app_data));
  EXPECT_TRUE(folders->path(KnownFolder::temp));
}

}  // namespace
}  // namespace quorvel::platform::emulated
