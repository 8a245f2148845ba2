/*
 * Tests the preferences store against a real temporary folder. Saving must write exactly the
 * writer's text, create missing folders, leave no temporary file and clear stale ones left for the
 * same file name. A failed save must report the system's reason. A file that start-up could not
 * read must be moved aside before it is replaced. Each test gets its own folder, wiped before and
 * after, so no test sees another's files. Most failures reach the test only as warnings on the
 * config log target, because prefs_update keeps the change in memory and does not return an error.
 */
#include "src/prefs/prefs_store.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/log.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class PrefsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the current test's name, so two test processes, or
    // two tests in one run, never share a folder.
    root_ = fs::temp_directory_path() / ("quorvel-prefs-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes whatever a crashed earlier run left behind, so each test starts with no folder at
    // all; the first test depends on that to show that saving creates it.
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Reads the whole file byte for byte; binary mode keeps line endings untranslated, and a missing
  // file yields an empty string.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
};

TEST_F(PrefsStoreTest, SaveCreatesTheFolderAndLeavesNoTemporaryFile) {
  fs::path path = root_ / "com.quorvel.desktop" / "prefs.json";
  prefs::DesktopPrefs prefs;
  prefs.theme = "dark";
  ASSERT_TRUE(prefs_save(path, prefs));
  EXPECT_EQ(read(path), prefs::desktop_prefs_write(prefs));
  // Exactly one entry in the folder means only prefs.json is there and no temporary file survived
  // the save.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PrefsStoreTest, ASaveRemovesTheTemporaryFilesOfSavesACrashCutShort) {
  fs::create_directories(root_);
  const fs::path path = root_ / "prefs.json";
  // The three leftovers are a temporary file of prefs.json with a suffix, one with an empty
  // suffix, and one that belongs to a different file name.
  for (const char* name : {"prefs.json.tmp-0123456789ab", "prefs.json.tmp-", "other.json.tmp-0123456789ab"})
    std::ofstream(root_ / name) << "{\"theme\": \"da";
  ASSERT_TRUE(prefs_save(path, prefs::DesktopPrefs{}));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(root_)) left.insert(entry.path().filename().string());
  // The other file's temporary file must survive: cleanup touches only temporary files named after
  // the file being saved.
  EXPECT_EQ(left, (std::set<std::string>{"prefs.json", "other.json.tmp-0123456789ab"}));
}

TEST_F(PrefsStoreTest, AFailedSaveNamesItsOwnReason) {
  // Turns prefs.json into a non-empty directory, so a save aimed at it cannot replace it, and a
  // path through its child file hits a regular file where a folder is needed.
  fs::create_directories(root_ / "prefs.json");
  std::ofstream(root_ / "prefs.json" / "x");
  struct Case {
    fs::path path;
    std::string reason;
  };
  // The three cases are an over-long file name, a target that is a directory, and a parent that is
  // a regular file; each warning must end with the matching system message.
  const Case cases[] = {
      {root_ / std::string(250, 'p'), "File name too long"},
      {root_ / "prefs.json", "Is a directory"},
      {root_ / "prefs.json" / "x" / "prefs.json", "Not a directory"},
  };
  for (const auto& c : cases) {
    ConfigState state(config::runtime_config_builtin("stable"), {}, c.path);
    log::Capture capture;
    // The update itself always succeeds in memory; only the save that follows it fails and is
    // warned.
    prefs_update(state, [](prefs::DesktopPrefs& prefs) { prefs.theme = "dark"; });
    EXPECT_EQ(capture.messages(log::Level::warn, "quorvel_desktop_lib::config"),
              std::vector<std::string>{"couldn't save desktop prefs: " + c.reason})
        << c.path;
  }
}

// A file start-up could not use is kept beside the new one, in place of an older kept file.
TEST_F(PrefsStoreTest, TheFirstSaveMovesAnUnreadableFileAsideOnce) {
  fs::create_directories(root_);
  const fs::path path = root_ / "prefs.json";
  // closeToTray holds a string where a boolean belongs, which is the kind of error the start-up
  // reason passed below describes.
  const std::string unreadable = R"({"closeToTray": "false", "theme": "dark", "serverUrl": "https://corp"})";
  std::ofstream(path, std::ios::binary) << unreadable;
  std::ofstream(root_ / "prefs.json.bad", std::ios::binary) << "an older bad file";
  // The fourth argument is the error start-up hit when reading the file; it marks the file on disk
  // as unreadable, so the first save must keep it before writing.
  ConfigState state(config::runtime_config_builtin("stable"), {}, path, "invalid type: string");
  log::Capture capture;

  prefs_update(state, [](prefs::DesktopPrefs& prefs) { prefs.first_run_done = true; });
  EXPECT_EQ(read(root_ / "prefs.json.bad"), unreadable);
  EXPECT_TRUE(prefs::desktop_prefs_read(read(path))->first_run_done);
  EXPECT_EQ(capture.messages(log::Level::warn, "quorvel_desktop_lib::config"),
            std::vector<std::string>{"desktop prefs couldn't be read (invalid type: string); moved the file "
                                     "aside to " +
                                     (root_ / "prefs.json.bad").string()});

  // The second update must not move anything again: prefs.json.bad still holds the unreadable
  // text, and there is still only one warning in total.
  prefs_update(state, [](prefs::DesktopPrefs& prefs) { prefs.theme = "light"; });
  EXPECT_EQ(read(root_ / "prefs.json.bad"), unreadable);
  EXPECT_EQ(capture.messages(log::Level::warn, "quorvel_desktop_lib::config").size(), 1u);
}

TEST_F(PrefsStoreTest, AnUnreadableFileThatCannotBeMovedAsideIsNotOverwritten) {
  // A non-empty directory named prefs.json.bad cannot be replaced by a rename, so moving the
  // unreadable file aside fails.
  fs::create_directories(root_ / "prefs.json.bad");
  std::ofstream(root_ / "prefs.json.bad" / "in the way");
  const fs::path path = root_ / "prefs.json";
  std::ofstream(path, std::ios::binary) << "{,";
  ConfigState state(config::runtime_config_builtin("stable"), {}, path, "key must be a string");
  log::Capture capture;
  prefs_update(state, [](prefs::DesktopPrefs& prefs) { prefs.first_run_done = true; });
  // Because the move failed, the save stops and the unreadable file stays as it was, while the
  // change still applies in memory.
  EXPECT_EQ(read(path), "{,");
  EXPECT_TRUE(state.prefs.lock()->first_run_done);
  const auto lines = capture.messages(log::Level::warn, "quorvel_desktop_lib::config");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("couldn't save desktop prefs: the unreadable file couldn't be moved aside: "))
      << lines[0];
}

TEST_F(PrefsStoreTest, AnOlderCopyNeverReplacesANewerOne) {
  ConfigState state(config::runtime_config_builtin("stable"), {}, root_ / "prefs.json");
  PrefsCopy older, newer;
  {
    auto held = state.prefs.lock();
    held->theme = "light";
    // Both copies are taken while the prefs lock is held, one after the other, so their order
    // matches the order of the changes they record.
    older = prefs_copy_locked(state, *held);
    held->theme = "dark";
    newer = prefs_copy_locked(state, *held);
  }
  prefs_save_copy(state, newer);
  // Saving the older copy after the newer one must leave the newer text on disk.
  prefs_save_copy(state, older);
  EXPECT_EQ(read(state.prefs_path), prefs::desktop_prefs_write(newer.prefs));
}

TEST_F(PrefsStoreTest, AFailedSaveIsLoggedAndTheChangeStaysInMemory) {
  fs::create_directories(root_);
  // A regular file named blocker sits where the save needs a folder, so creating the parent folder
  // fails.
  std::ofstream(root_ / "blocker") << "a file where the folder should be";
  ConfigState state(config::runtime_config_builtin("stable"), {}, root_ / "blocker" / "prefs.json");
  log::Capture capture;
  prefs_update(state, [](prefs::DesktopPrefs& prefs) { prefs.close_to_tray = false; });
  EXPECT_FALSE(state.prefs.lock()->close_to_tray);
  auto lines = capture.messages(log::Level::warn, "quorvel_desktop_lib::config");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("couldn't save desktop prefs: ")) << lines[0];
}

TEST_F(PrefsStoreTest, SnapshotTakesManagedFromTheConfigurationAndPauseFollowsTheClock) {
  base::ManualClock clock(1'000'000);
  base::ScopedClock installed(clock);
  auto config = config::runtime_config_builtin("stable");
  config.managed = {"AutoUpdate"};
  prefs::DesktopPrefs prefs;
  prefs.managed = {"stale"};
  prefs.notifications_paused_until = 1'000'500;
  ConfigState state(config, prefs, root_ / "prefs.json");
  // The snapshot's managed list comes from the runtime configuration, not from the stored prefs,
  // so the stale value is not used.
  EXPECT_EQ(prefs_snapshot(state).managed, std::vector<std::string>{"AutoUpdate"});
  EXPECT_TRUE(prefs_notifications_paused(state));
  // The clock starts at 1,000,000 ms and the pause ends at 1,000,500; after 500 ms the time equals
  // the end, and the pause counts as over, so the end instant itself is not paused.
  clock.advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(prefs_notifications_paused(state));
}

}  // namespace
}  // namespace quorvel
