/*
 * Tests the drive's naming helpers and the steps that take a drive folder down. drive_store_path
 * and drive_sync_root_id build a file path and an id from account strings.
 * drive_keep_unsynced_files moves whatever holds data the service lacks into the unsynced folder,
 * then drive_remove_local_copies clears what is left, always in that order here.
 * drive_clear_taken_over_folder does both for a folder that another drive used. Keeping returns
 * false when any item could not be moved, and such items stay where they were.
 */
#include "src/drive/windows/sync_root.hpp"

#include "drive_windows/fixture.hpp"
#include "src/drive/windows/platform.hpp"

namespace quorvel::drive {
namespace {

using TeardownTest = DriveFolderTest;

// Builds a file record in table "t1" with the given node id and size; the other fields are the
// same for every file in these tests.
PlaceholderRecord file_record(std::string node_id, int64_t size) {
  return PlaceholderRecord{std::move(node_id), "t1", size, 1'700'000'000'000, false, false};
}

TEST(DriveStorePath, KeepsOnlySafeCharactersOfTheCompanyId) {
  const fs::path app_data = "/home/u/.config/com.quorvel.desktop";
  // Each pair is a company id and the file name expected from it; in these cases only ASCII
  // letters, digits, '-' and '_' survive, so "../../etc/passwd" becomes "etcpasswd".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"c-1_A", "c-1_A.sqlite"}, {"../../etc/passwd", "etcpasswd.sqlite"}, {"a b\\c:d", "abcd.sqlite"},
      {"é!/.", ".sqlite"},  // nothing kept: the file is ".sqlite" in the "drive" folder, never outside it
      {"", ".sqlite"},
  };
  for (const auto& [company, file] : cases)
    EXPECT_EQ(drive_store_path(app_data, company), app_data / "drive" / file) << company;
  // The id joins a fixed prefix, the first argument and the company id with '!' between them.
  EXPECT_EQ(drive_sync_root_id("S-1-22-1-1000", "c-1"), "QuorvelDrive!S-1-22-1-1000!c-1");
}

TEST_F(TeardownTest, EveryUnsyncedFileIsKeptAndTheRestGoes) {
  make_host();
  ASSERT_TRUE(host->create_folder("Docs"));
  ASSERT_TRUE(host->create_placeholder("Docs/synced.txt", file_record("n1", 10)));
  write_plain("Docs/report.docx", "mine");
  write_plain("Docs/notes", "no extension");
  write_plain("Docs/desktop.ini", "[.ShellClassInfo]");
  // A folder of an ignored name is still walked: only ignored files may go.
  write_plain("build.tmp/draft.txt", "draft");
  write_plain("build.tmp/~$draft.docx", "lock");
  write_plain(std::string("odd-\xff-name.txt"), "bytes");
  // What is already kept from an earlier turn-off is never replaced.
  fs::create_directories(unsynced / "Docs");
  // The empty files take report.docx, report (2).docx and notes, so the kept copies become "report
  // (3).docx" and "notes (2)". The counter goes before the extension, or at the end when there is
  // none.
  for (const char* name : {"report.docx", "report (2).docx", "notes"}) {
    std::FILE* f = std::fopen((unsynced / "Docs" / name).c_str(), "wb");
    std::fclose(f);
  }

  EXPECT_TRUE(drive_keep_unsynced_files(*host, unsynced));
  EXPECT_EQ(read_disk(unsynced / "Docs" / "report (3).docx"), "mine");
  EXPECT_EQ(read_disk(unsynced / "Docs" / "notes (2)"), "no extension");
  EXPECT_EQ(read_disk(unsynced / "build.tmp" / "draft.txt"), "draft");
  EXPECT_EQ(read_disk(unsynced / std::string("odd-\xff-name.txt")), "bytes");
  EXPECT_FALSE(fs::exists(unsynced / "Docs" / "desktop.ini"));
  // An in-sync placeholder is not copied, since the service already holds its content.
  EXPECT_FALSE(fs::exists(unsynced / "Docs" / "synced.txt"));

  // Passing true also removes system files such as desktop.ini, which is why the root ends empty
  // here, unlike the false call in the next test.
  drive_remove_local_copies(*host, true);
  EXPECT_TRUE(fs::is_empty(root)) << "everything left was in sync or the system's";
}

TEST_F(TeardownTest, WithoutAPlaceToKeepThemUnsyncedFilesStay) {
  make_host();
  ASSERT_TRUE(host->create_folder("Docs"));
  ASSERT_TRUE(host->create_placeholder("Docs/synced.txt", file_record("n1", 10)));
  ASSERT_TRUE(host->create_folder("Empty"));
  write_plain("Docs/mine.txt", "mine");
  write_plain("Docs/desktop.ini", "[.ShellClassInfo]");

  // The unsynced-files folder cannot be made: a file holds its name.
  write_plain("../Quorvel Drive - unsynced files", "in the way");
  EXPECT_FALSE(drive_keep_unsynced_files(*host, unsynced)) << "a failed move is reported";
  EXPECT_EQ(read_disk(root / "Docs" / "mine.txt"), "mine");

  // With false, desktop.ini stays; mine.txt stays because it was never moved; the in-sync
  // placeholder goes, and so does the folder left empty.
  drive_remove_local_copies(*host, false);
  EXPECT_EQ(read_disk(root / "Docs" / "mine.txt"), "mine");
  EXPECT_TRUE(fs::exists(root / "Docs" / "desktop.ini"));
  EXPECT_FALSE(fs::exists(root / "Docs" / "synced.txt")) << "in-sync placeholders go";
  EXPECT_FALSE(fs::exists(root / "Empty")) << "emptied folders go";
}

TEST_F(TeardownTest, AWrittenPlaceholderIsKept) {
  make_host();
  write_plain("edited.txt", "old");
  ASSERT_TRUE(host->convert_to_placeholder("edited.txt", file_record("n2", 3)));
  // Writing after conversion makes the placeholder hold edits, so it is treated like any unsynced
  // file and kept.
  ASSERT_TRUE(cf.user_write(root / "edited.txt", 0, "new"));
  EXPECT_TRUE(drive_keep_unsynced_files(*host, unsynced));
  EXPECT_EQ(read_disk(unsynced / "edited.txt"), "new");
}

TEST_F(TeardownTest, APlaceholderWhoseDataIsNotHereHoldsNoEditsAndGoes) {
  make_host();
  ASSERT_TRUE(host->create_placeholder("remote.bin", file_record("n1", 5000)));
  // The user's rename takes it out of sync; its content is still only on the service.
  ASSERT_TRUE(cf.user_rename(root / "remote.bin", root / "renamed.bin"));
  EXPECT_TRUE(drive_keep_unsynced_files(*host, unsynced));
  // Its bytes were never local, so a copy could only be empty space; keeping skips it.
  EXPECT_FALSE(fs::exists(unsynced / "renamed.bin")) << "never a file of zeros";
  drive_remove_local_copies(*host, false);
  EXPECT_FALSE(fs::exists(root / "renamed.bin"));
}

TEST_F(TeardownTest, AFileHeldOpenStaysAndIsReported) {
  make_host();
  write_plain("Docs/open.txt", "open");
  auto held = cf.user_open(root / "Docs" / "open.txt");
  ASSERT_TRUE(held);
  // One file held open makes keeping report false, and removal then leaves that file in place.
  EXPECT_FALSE(drive_keep_unsynced_files(*host, unsynced));
  drive_remove_local_copies(*host, false);
  EXPECT_EQ(read_disk(root / "Docs" / "open.txt"), "open");
  cf.user_close(*held);
}

TEST_F(TeardownTest, AFolderTakenOverKeepsNothingInScope) {
  connect_serving();
  {
    std::lock_guard lock(mutex);
    // Only n2 has content to serve, so reading local.txt hydrates it while remote.bin stays
    // without data.
    contents["t1:n2"] = "here";
  }
  make_host();
  ASSERT_TRUE(host->create_folder("Docs"));
  ASSERT_TRUE(host->create_placeholder("Docs/remote.bin", file_record("n1", 5000)));
  ASSERT_TRUE(host->create_placeholder("Docs/local.txt", file_record("n2", 4)));
  ASSERT_TRUE(cf.user_read_all(root / "Docs" / "local.txt"));
  write_plain("Docs/mine.txt", "mine");
  write_plain("desktop.ini", "[.ShellClassInfo]");
  write_plain("Held/open.txt", "open");
  auto held = cf.user_open(root / "Held" / "open.txt");
  ASSERT_TRUE(held);

  // The held file makes clearing fail, yet everything else in scope is still handled.
  EXPECT_FALSE(drive_clear_taken_over_folder(*host, unsynced)) << "a file held open stays";
  EXPECT_EQ(read_disk(unsynced / "Docs" / "mine.txt"), "mine");
  // Unlike an ordinary turn-off, a hydrated in-sync file is kept here, because its service copy
  // belongs to another drive.
  EXPECT_EQ(read_disk(unsynced / "Docs" / "local.txt"), "here") << "in sync, but another drive's";
  EXPECT_FALSE(fs::exists(unsynced / "Docs" / "remote.bin"));
  EXPECT_FALSE(fs::exists(root / "Docs"));
  // desktop.ini at the root is not in scope and stays.
  EXPECT_TRUE(fs::exists(root / "desktop.ini"));

  cf.user_close(*held);
  // Once the handle is closed, a second call moves the remaining file and succeeds.
  EXPECT_TRUE(drive_clear_taken_over_folder(*host, unsynced));
  EXPECT_EQ(read_disk(unsynced / "Held" / "open.txt"), "open");
  EXPECT_FALSE(fs::exists(root / "Held"));
}

}  // namespace
}  // namespace quorvel::drive
