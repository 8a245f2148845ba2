/*
 * Tests the path rules and the WindowsDriveHost operations on a Drive folder over the emulated
 * cloud files. drive_local_path and drive_relative_path turn relative paths into full ones and
 * back, refusing any path that could leave the folder. The host tests then create, stat, list,
 * rename, update, remove and move out items. They check that lookups ignore case while stored
 * names keep theirs, that links are never followed, and that each change the host makes is noted
 * as its own echo for a limited time.
 */
#include "src/drive/windows/host.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "drive_windows/fixture.hpp"

namespace quorvel::drive {
namespace {

using HostTest = DriveFolderTest;

TEST(DriveLocalPath, RefusesEveryWayOutOfTheFolder) {
  const fs::path folder = "/home/u/Quorvel Drive";
  // The empty relative path names the folder itself.
  EXPECT_EQ(drive_local_path(folder, ""), folder);
  EXPECT_EQ(drive_local_path(folder, "Docs/a b.txt"), folder / "Docs" / "a b.txt");
  // "..." is an ordinary name; only single and double dot segments are refused.
  EXPECT_EQ(drive_local_path(folder, "..."), folder / "...");
  // Refused: dot segments, empty segments from doubled, leading or trailing slashes, and any
  // backslash.
  for (std::string_view rel : {"..", ".", "a/..", "../a", "a/./b", "a//b", "/a", "a/", "a\\b", "..\\x"}) {
    EXPECT_FALSE(drive_local_path(folder, rel)) << rel;
  }
  // Built with an explicit length so the NUL stays inside the view; a C string would end at it.
  EXPECT_FALSE(drive_local_path(folder, std::string_view("a\0b", 3)));
}

TEST(DriveRelativePath, FindsThePathInsideTheFolderOnly) {
  const fs::path folder = "/home/u/Quorvel Drive";
  struct Case {
    std::string_view full;
    std::optional<std::string> rel;
  };
  // The folder prefix is matched without case and must end at a separator, so a sibling whose name
  // only starts with the folder's fails. The folder itself has no relative path, with or without a
  // trailing slash. Dot segments, doubled slashes and backslashes after it are refused.
  const Case cases[] = {
      {"/home/u/Quorvel Drive/Docs/A.txt", "Docs/A.txt"},
      {"/HOME/U/quorvel drive/Docs/A.txt", "Docs/A.txt"},  // the folder matched without case, the rest kept
      {"/home/u/Quorvel Drive", std::nullopt},
      {"/home/u/Quorvel Drive/", std::nullopt},
      {"/home/u/Quorvel Drive - unsynced files/a", std::nullopt},
      {"/home/u/Quorvel Drivex/a", std::nullopt},
      {"/home/u/other/a", std::nullopt},
      {"/home/u/Quorvel Drive/a/../../secret", std::nullopt},
      {"/home/u/Quorvel Drive//a", std::nullopt},
      {"/home/u/Quorvel Drive/a\\b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(drive_relative_path(folder, c.full), c.rel) << c.full;
  // A trailing slash on the folder argument is tolerated.
  EXPECT_EQ(drive_relative_path("/home/u/Quorvel Drive/", "/home/u/Quorvel Drive/a"), "a");
}

TEST_F(HostTest, PlaceholderStatRoundTripWithNoDataHere) {
  make_host();
  ASSERT_TRUE(host->create_folder("Docs"));
  // create_folder made "Docs"; the lowercase "docs" here finds it.
  ASSERT_TRUE(host->create_placeholder("docs/Report.pdf", file_record("n1", 3 << 20, 1'700'000'123'456)));
  auto meta = host->stat("DOCS/report.pdf");
  ASSERT_TRUE(meta);
  // The identity joins table and node as "t1:n1", and the name comes back as created,
  // "Report.pdf", though asked for in upper case.
  EXPECT_EQ(*meta, (LocalMeta{"t1:n1", 3 << 20, 1'700'000'123'456, false, true, true, false, "Report.pdf"}));
  // In 512-byte units, at most 8 blocks, one page, for a 3 MiB file.
  EXPECT_LE(allocated_blocks(root / "Docs" / "Report.pdf") * 512, 4096) << "a placeholder holds no data";

  auto folder = host->stat("Docs");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir && folder->is_placeholder && folder->in_sync);
  EXPECT_FALSE(folder->identity) << "a folder made by create_folder has no identity";

  write_plain("plain.txt", "hello");
  auto plain = host->stat("plain.txt");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size, 5);
  // A plain file carries none of the placeholder state.
  EXPECT_FALSE(plain->is_placeholder || plain->in_sync || plain->identity);
  EXPECT_FALSE(host->stat("missing.txt"));
}

TEST_F(HostTest, AFoldersPlaceholdersAreMadeInOneCallAndEachAnswersForItself) {
  // The frozen clock keeps the echo noted for a.txt valid when it is checked at the end.
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  make_host();
  ASSERT_TRUE(host->create_folder("Docs"));
  const std::vector<NewPlaceholder> items = {{"a.txt", file_record("n1", 3)},
                                             {"..", file_record("n2", 1)},
                                             {"b/c.txt", file_record("n3", 1)},
                                             {"A.TXT", file_record("n4", 1)},
                                             {"Sub", PlaceholderRecord{"n5", "t1", 0, 0, true, false}}};
  // One result per item, in order; each fails on its own without stopping the rest.
  auto made = host->create_placeholders("docs", items);
  ASSERT_EQ(made.size(), items.size());
  EXPECT_TRUE(made[0]);
  // ".." and "b/c.txt" are not single names and are refused; the nested one makes no folder b
  // either.
  EXPECT_FALSE(made[1]);
  EXPECT_FALSE(made[2]);
  // A.TXT clashes with a.txt, made earlier in this same call.
  EXPECT_FALSE(made[3]) << "a sibling differing only in case";
  EXPECT_TRUE(made[4]);
  EXPECT_EQ(host->stat("Docs/a.txt")->identity, "t1:n1");
  EXPECT_TRUE(host->stat("Docs/Sub")->is_dir);
  EXPECT_FALSE(fs::exists(root / "Docs" / "b"));
  EXPECT_TRUE(drive_is_own_echo(*host, LocalChanged{"Docs/a.txt"}));
  // With a parent outside the folder, every item fails.
  for (const HostResult& result : host->create_placeholders("..", std::span(items).first(1)))
    EXPECT_FALSE(result);
}

TEST_F(HostTest, PlaceholderMetadataFollowsTheRecord) {
  make_host();
  base::ManualClock clock(1'800'000'000'000);
  base::ScopedClock scoped(clock);
  // A size of -5 and an mtime of 0.
  ASSERT_TRUE(host->create_placeholder("undated.txt", file_record("n1", -5, 0)));
  // The folder record's size of 77 is not checked; the folder still carries its identity.
  ASSERT_TRUE(host->create_placeholder("Folder", PlaceholderRecord{"n2", "t1", 77, 0, true, false}));
  auto undated = host->stat("undated.txt");
  ASSERT_TRUE(undated);
  // The negative size is stored as 0.
  EXPECT_EQ(undated->size, 0);
  EXPECT_EQ(undated->mtime_ms, 1'800'000'000'000) << "no time from the service: now";
  auto folder = host->stat("Folder");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);
  EXPECT_EQ(folder->identity, "t1:n2");
}

TEST_F(HostTest, HostilePathsAreRefusedAndTouchNothingOutside) {
  make_host();
  write_plain("inside.txt", "keep");
  std::FILE* outside = std::fopen((dir.path() / "outside.txt").c_str(), "wb");
  std::fclose(outside);
  // Each operation refuses every one of these paths, and rename refuses them both as source and as
  // target.
  for (std::string_view rel : {"..", "../outside.txt", "a/../../outside.txt", "/inside.txt", "inside.txt/",
                               "a//b", ".", "x\\..\\..\\outside.txt"}) {
    SCOPED_TRACE(rel);
    EXPECT_FALSE(host->stat(rel));
    EXPECT_FALSE(host->list_dir(rel));
    EXPECT_TRUE(host->abs_path(rel).empty());
    EXPECT_FALSE(host->create_folder(rel));
    EXPECT_FALSE(host->create_placeholder(rel, file_record("n1", 1)));
    EXPECT_FALSE(host->update_placeholder(rel, file_record("n1", 1), true));
    EXPECT_FALSE(host->convert_to_placeholder(rel, file_record("n1", 1)));
    EXPECT_FALSE(host->rename("inside.txt", rel));
    EXPECT_FALSE(host->rename(rel, "moved.txt"));
    EXPECT_FALSE(host->remove(rel));
    EXPECT_FALSE(host->move_out(rel));
  }
  // The empty path names the folder itself.
  EXPECT_FALSE(host->remove("")) << "the Drive folder itself is never removed";
  EXPECT_TRUE(fs::exists(dir.path() / "outside.txt"));
  EXPECT_EQ(read_disk(root / "inside.txt"), "keep");
  // No refused move_out made the unsynced folder.
  EXPECT_FALSE(fs::exists(unsynced));
}

TEST_F(HostTest, NothingReachesThroughALinkedFolder) {
  make_host();
  fs::create_directories(dir.path() / "elsewhere/sub");
  write_plain("../elsewhere/sub/precious.txt", "keep");
  // Docs is a link to a folder outside; any path through it is refused even though the target
  // holds real files.
  fs::create_directory_symlink(dir.path() / "elsewhere", root / "Docs");
  EXPECT_FALSE(host->remove("Docs/sub"));
  EXPECT_FALSE(host->create_placeholder("Docs/new.txt", file_record("n1", 1)));
  EXPECT_FALSE(host->rename("Docs/sub/precious.txt", "taken.txt"));
  // "docs" still finds the link without case, but the path is not followed through it.
  EXPECT_FALSE(host->stat("docs/sub/precious.txt"));
  EXPECT_FALSE(host->list_dir("Docs/sub"));
  EXPECT_EQ(read_disk(dir.path() / "elsewhere/sub/precious.txt"), "keep");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere/new.txt"));
  auto link = host->stat("Docs");
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->is_dir) << "the link itself is an item, never followed";
}

TEST_F(HostTest, ListingNamesEveryEntryAsItStandsAndNeverFollowsALink) {
  make_host();
  // Names with bytes outside UTF-8, with UTF-8, and with ':' and '?' are all kept as they are.
  write_plain("caf\xe9.txt", "latin-1 name");
  write_plain("ok \xe2\x9c\x93.txt", "utf-8 name");
  write_plain("a:b?.txt", "odd but valid");
  fs::create_directories(root / "sub");
  fs::create_directories(dir.path() / "elsewhere");
  write_plain("../elsewhere/outside.txt", "not the Drive's");
  fs::create_directory_symlink(dir.path() / "elsewhere", root / "Linked");
  // The listing's order is not fixed, so it is sorted before comparing.
  auto names = host->list_dir("");
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names,
            (std::vector<std::string>{"Linked", "a:b?.txt", "caf\xe9.txt", "ok \xe2\x9c\x93.txt", "sub"}));
  EXPECT_TRUE(host->stat("caf\xe9.txt")) << "a listed name can be looked at";
  // A missing path, a link and a file each give an error from list_dir.
  for (std::string_view unreadable : {"missing", "Linked", "a:b?.txt"}) {
    SCOPED_TRACE(unreadable);
    EXPECT_FALSE(host->list_dir(unreadable)) << "an error, never an empty folder";
  }
}

TEST_F(HostTest, RenameNeverReplacesAnotherItem) {
  make_host();
  write_plain("a.txt", "mine");
  write_plain("B.TXT", "theirs");
  // b.txt matches B.TXT only without case, and the rename is refused instead of replacing it.
  EXPECT_FALSE(host->rename("a.txt", "b.txt")) << "a sibling that differs only in case is another item";
  EXPECT_FALSE(host->rename("a.txt", "B.TXT"));
  EXPECT_EQ(read_disk(root / "a.txt"), "mine");
  EXPECT_EQ(read_disk(root / "B.TXT"), "theirs");

  // Changing only the case of the item's own name is allowed, and renaming to the same name
  // succeeds.
  ASSERT_TRUE(host->rename("a.txt", "A.txt")) << "the item's own name in another case";
  EXPECT_EQ(read_disk(root / "A.txt"), "mine");
  EXPECT_FALSE(fs::exists(root / "a.txt"));
  EXPECT_TRUE(host->rename("A.txt", "A.txt"));

  // a.TXT finds A.txt without case, and missing folders on the target side are created.
  ASSERT_TRUE(host->rename("a.TXT", "new/deep/c.txt")) << "the item is found without case; folders are made";
  EXPECT_EQ(read_disk(root / "new/deep/c.txt"), "mine");
  EXPECT_FALSE(host->rename("gone.txt", "d.txt"));
}

TEST_F(HostTest, RenameMovesAFolderWithItsContent) {
  make_host();
  write_plain("Docs/a.txt", "1");
  write_plain("Docs/sub/b.txt", "2");
  ASSERT_TRUE(host->rename("docs", "Archive/Docs 2020"));
  EXPECT_EQ(read_disk(root / "Archive/Docs 2020/sub/b.txt"), "2");
  EXPECT_FALSE(fs::exists(root / "Docs"));
  // A target inside the source itself is refused, and the tree stays as it was.
  EXPECT_FALSE(host->rename("Archive", "Archive/Docs 2020/inner")) << "never into itself";
  EXPECT_TRUE(fs::exists(root / "Archive/Docs 2020/a.txt"));
}

TEST_F(HostTest, UpdateOfAGoneItemCreatesItAndOfAPlainOneFails) {
  make_host();
  // Updating a path with nothing there creates the placeholder.
  ASSERT_TRUE(host->update_placeholder("back.txt", file_record("n9", 12), false));
  auto meta = host->stat("back.txt");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->identity, "t1:n9");
  EXPECT_EQ(meta->size, 12);

  write_plain("plain.txt", "local");
  // A plain file is refused and keeps its data.
  EXPECT_FALSE(host->update_placeholder("plain.txt", file_record("n1", 3), true));
  EXPECT_EQ(read_disk(root / "plain.txt"), "local");
  ASSERT_TRUE(host->create_folder("Docs"));
  EXPECT_FALSE(host->update_placeholder("Docs", file_record("n2", 3), true)) << "a folder is not a file";
}

TEST_F(HostTest, UpdateWithDropDataDehydratesAFileButNeverAFolder) {
  make_host();
  write_plain("a.txt", "old content");
  // "old content" is 11 bytes, the record's size.
  ASSERT_TRUE(host->convert_to_placeholder("a.txt", file_record("n1", 11)));
  // Passing true drops the data: the file takes the new size and time and stays in sync, but is no
  // longer hydrated.
  ASSERT_TRUE(host->update_placeholder("a.txt", file_record("n1", 20, 1'700'000'500'000), true));
  auto meta = host->stat("a.txt");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->size, 20);
  EXPECT_EQ(meta->mtime_ms, 1'700'000'500'000);
  EXPECT_TRUE(meta->in_sync);
  EXPECT_FALSE(cf.placeholder_info(root / "a.txt")->hydrated);

  write_plain("Docs/inner.txt", "x");
  ASSERT_TRUE(host->convert_to_placeholder("Docs", folder_record("d1")));
  // The same drop on a folder leaves its children and identity.
  ASSERT_TRUE(host->update_placeholder("Docs", folder_record("d1"), true));
  EXPECT_EQ(read_disk(root / "Docs/inner.txt"), "x");
  EXPECT_EQ(host->stat("Docs")->identity, "t1:d1");
}

TEST_F(HostTest, DroppingDataRefusesAFileEditedSinceItWasSeenInSync) {
  make_host();
  write_plain("a.txt", "synced");
  ASSERT_TRUE(host->convert_to_placeholder("a.txt", file_record("n1", 6)));
  // The engine saw it in sync and asks to drop its data; the user's write came in between.
  ASSERT_TRUE(cf.user_write(root / "a.txt", 0, "edited"));
  EXPECT_FALSE(host->update_placeholder("a.txt", file_record("n1", 20), true));
  EXPECT_EQ(read_disk(root / "a.txt"), "edited");
  EXPECT_FALSE(host->stat("a.txt")->in_sync) << "the edit is still to be sent";
}

TEST_F(HostTest, UpdateOfAFileInUseFailsAndKeepsItsData) {
  make_host();
  write_plain("open.txt", "being read");
  ASSERT_TRUE(host->convert_to_placeholder("open.txt", file_record("n1", 10)));
  auto handle = cf.user_open(root / "open.txt");
  ASSERT_TRUE(handle);
  // An open handle makes the update fail with an error naming in_use; the data stays.
  auto updated = host->update_placeholder("open.txt", file_record("n1", 99), true);
  ASSERT_FALSE(updated);
  EXPECT_NE(updated.error().find("in_use"), std::string::npos) << updated.error();
  EXPECT_EQ(read_disk(root / "open.txt"), "being read");
  cf.user_close(*handle);
}

TEST_F(HostTest, UpdateOfAFileKeptOnThisDeviceKeepsItsPinAndReadsTheNewContentIn) {
  // Fetches are now served from contents, so the re-read after the update can complete.
  connect_serving();
  make_host();
  ASSERT_TRUE(host->create_folder("Kept"));
  ASSERT_TRUE(cf.set_pin_state(root / "Kept", platform::CfPinState::pinned, false));
  // Pinned itself, or following its pinned folder.
  for (platform::CfPinState pin : {platform::CfPinState::pinned, platform::CfPinState::inherit}) {
    SCOPED_TRACE(static_cast<int>(pin));
    const std::string rel = fmt::format("Kept/{}.txt", static_cast<int>(pin));
    const std::string node = fmt::format("n{}", static_cast<int>(pin));
    ASSERT_TRUE(host->create_placeholder(rel, file_record(node, 3)));
    ASSERT_TRUE(cf.set_pin_state(root / rel, pin, false));
    {
      std::lock_guard lock(mutex);
      // "second version" is 14 bytes, the new record's size; serve fails any fetch whose size
      // differs.
      contents["t1:" + node] = "second version";
    }
    // The update drops the old data, and the kept file's pin makes the hydrator read the new
    // content in, which wait_idle waits for.
    ASSERT_TRUE(host->update_placeholder(rel, file_record(node, 14), true));
    host->hydrator().wait_idle();
    auto info = cf.placeholder_info(root / rel);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->pin, pin);
    EXPECT_TRUE(info->hydrated);
    EXPECT_TRUE(info->in_sync);
    EXPECT_EQ(read_disk(root / rel), "second version");
  }
}

TEST_F(HostTest, CreateFolderStaysPlainWhenConversionFails) {
  make_host();
  log::Capture capture;
  // Every conversion now fails with this error.
  cf.failures().fail("cloud_files.convert",
                     platform::PlatformError{platform::PlatformErrorCode::failed, "no"});
  // create_folder still succeeds, leaving a plain folder and logging one message.
  ASSERT_TRUE(host->create_folder("Plain"));
  auto meta = host->stat("Plain");
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->is_dir);
  EXPECT_FALSE(meta->is_placeholder);
  EXPECT_EQ(capture.messages(kWindowsLogTarget),
            std::vector<std::string>{"drive: Plain stays a plain folder: failed: no"});
  // "Plain" exists, and "plain" differs from it only in case.
  EXPECT_FALSE(host->create_folder("plain")) << "the name is taken in another case";
}

TEST_F(HostTest, RemoveTakesOneItemAFolderOnlyWhenEmptyAndSucceedsWhenGone) {
  make_host();
  write_plain("Docs/sub/a.txt", "1");
  // A folder with anything inside is refused, and nothing below it is touched.
  EXPECT_FALSE(host->remove("docs")) << "never what lies below";
  EXPECT_FALSE(host->remove("docs/sub"));
  EXPECT_EQ(read_disk(root / "Docs/sub/a.txt"), "1");
  ASSERT_TRUE(host->remove("docs/sub/a.txt"));
  ASSERT_TRUE(host->remove("docs/sub"));
  ASSERT_TRUE(host->remove("docs"));
  EXPECT_FALSE(fs::exists(root / "Docs"));
  // Removing an item already gone succeeds, even under a folder that never existed.
  EXPECT_TRUE(host->remove("Docs"));
  EXPECT_TRUE(host->remove("never/was.txt"));
  fs::create_symlink(dir.path(), root / "link");
  // The link to the temporary folder goes; that folder, and the Drive folder inside it, stay.
  ASSERT_TRUE(host->remove("link")) << "a link is removed, never what it points at";
  EXPECT_TRUE(fs::exists(root));
}

TEST_F(HostTest, MoveOutKeepsTheItemBesideTheFolder) {
  make_host();
  write_plain("Docs/notes", "edit");
  // A copy already waits at Docs/notes in the unsynced folder, so the moved item gets " (2)"
  // appended; the path below the folder is kept.
  write_plain("../Quorvel Drive - unsynced files/Docs/notes", "earlier");
  auto moved = host->move_out("docs/notes");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, unsynced / "Docs" / "notes (2)");
  EXPECT_EQ(read_disk(*moved), "edit");

  // With no unsynced folder, the host refuses to move anything out and leaves the file.
  WindowsDriveHost homeless(cf, root, std::nullopt);
  write_plain("b.txt", "b");
  auto refused = homeless.move_out("b.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no home folder");
  EXPECT_EQ(read_disk(root / "b.txt"), "b");
}

TEST_F(HostTest, EachOperationNotesItsOwnEchoes) {
  base::ManualClock clock;
  // The frozen clock makes notes age only through the advance calls.
  base::ScopedClock scoped(clock);
  make_host();
  write_plain("docs/a.txt", "1");
  write_plain("old.txt", "2");
  // The rename also makes the folder Made; create_folder makes both New and New/Deep.
  ASSERT_TRUE(host->rename("docs", "Made/Papers"));
  ASSERT_TRUE(host->create_folder("New/Deep"));
  ASSERT_TRUE(host->remove("old.txt"));
  EXPECT_TRUE(host->stat("made/papers/a.txt")) << "reading notes nothing";
  // Three seconds on, the notes still count.
  clock.advance(std::chrono::seconds(3));
  const struct {
    LocalEvent event;
    bool echo;
  } cases[] = {
      {LocalRenamed{"Docs", "made/papers"}, true},
      {LocalRemoved{"docs/a.txt"}, true},
      {LocalChanged{"Made"}, true},
      {LocalChanged{"new"}, true},
      {LocalChanged{"New/Deep"}, true},
      {LocalRemoved{"old.txt"}, true},
      {LocalChanged{"made/papers/a.txt"}, false},
      {LocalRemoved{"Made/Papers/a.txt"}, false},
      {LocalChanged{"New/Deep/user.txt"}, false},
      {LocalChanged{"made/papers/stat.txt"}, false},
  };
  // Matching ignores case. The renamed folder's old child path counts as an echo, but the child at
  // its new path and new names beneath the made folders do not.
  for (const auto& c : cases)
    EXPECT_EQ(drive_is_own_echo(*host, c.event), c.echo) << local_event_paths(c.event).back();
  // Six seconds in all, and the rename's note has expired.
  clock.advance(std::chrono::seconds(3));
  EXPECT_FALSE(drive_is_own_echo(*host, LocalRenamed{"Docs", "made/papers"}));
}

}  // namespace
}  // namespace quorvel::drive
