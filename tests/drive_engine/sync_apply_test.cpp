// Applying service items to an in-memory Drive folder and a real store file.

#include <gmock/gmock.h>

#include "base/log.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/sync.hpp"
#include "src/drive/engine/testing/memory_host.hpp"
#include "store_fixture.hpp"

namespace quorvel::drive {
namespace {

using ::testing::ElementsAre;
using testing::MemoryDriveHost;

class SyncApplyTest : public testing::StoreFixture {
 protected:
  SyncApplyTest() {
    open();
    roots.drives.push_back(Root{"r1", "My Drive", "t1", "", true, RootKind::MyDrive});
    EXPECT_TRUE(host.create_folder("My Drive"));
  }

  RemoteNode remote(std::string id, std::string path, bool folder = false, int64_t size = 3,
                    std::optional<int64_t> version = 1) {
    RemoteNode n;
    n.node_id = std::move(id);
    n.path = std::move(path);
    n.node_type = folder ? NodeType::Folder : NodeType::File;
    n.size_bytes = folder ? std::nullopt : std::optional<int64_t>(size);
    n.version = folder ? std::nullopt : version;
    n.content_updated_at = "2026-03-05T10:00:00Z";
    return n;
  }
  DriveNode node(const RemoteNode& item) { return *drive_engine_node_from_remote(roots, "t1", item); }

  SyncOutcome apply(const RemoteNode& item, bool list = false) {
    auto planned = drive_engine_plan_item(*store_, node(item), list);
    EXPECT_TRUE(planned);
    SyncContext context{*store_, host, label, roots};
    return drive_sync_apply_actions(context, *planned);
  }
  SyncOutcome apply(std::vector<SyncAction> actions) {
    SyncContext context{*store_, host, label, roots};
    return drive_sync_apply_actions(context, actions);
  }

  DriveRoots roots;
  MemoryDriveHost host;
  ConflictLabel label{"DESK01", "2026-03-05"};
};

TEST(SyncTimes, Rfc3339Table) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-03-05T10:00:00.250Z", 1772704800250},
      {"2026-03-05t10:00:00+01:00", 1772701200000},
      {"2026-03-05 10:00:00-00:30", 1772706600000},
      {"2026-03-05T10:00:00", std::nullopt},
      {"2026-13-05T10:00:00Z", std::nullopt},
      {"yesterday", std::nullopt},
      {"2026-03-05T10:00:00Zjunk", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(drive_parse_rfc3339_ms(c.text), c.ms) << c.text;
}

TEST_F(SyncApplyTest, ANewFolderGetsAPlaceholderAndAListingOnlyWhenItCameIntoView) {
  SyncOutcome moved_in = apply(remote("f1", "/Plans", true), true);
  EXPECT_THAT(moved_in.folders_to_list, ElementsAre(std::pair<std::string, std::string>("t1", "Plans")));
  auto meta = host.stat("My Drive/Plans");
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->is_dir && meta->is_placeholder);
  EXPECT_EQ(meta->identity, "t1:f1");
  EXPECT_TRUE(drive_store_node_by_id(*store_, "t1", "f1").value());

  SyncOutcome listed = apply(remote("f2", "/Other", true), false);
  EXPECT_TRUE(listed.folders_to_list.empty());
}

TEST_F(SyncApplyTest, AnUpdateOfAModifiedFileKeepsTheLocalFileAsAConflictCopy) {
  apply(remote("n1", "/a.txt"));
  host.user_write("My Drive/a.txt", "mine");
  ASSERT_TRUE(drive_store_set_node_state(*store_, "t1", "n1", NodeState::Modified));

  SyncOutcome outcome = apply(remote("n1", "/a.txt", false, 7, 2));
  const std::string copy = "My Drive/a (conflict DESK01 2026-03-05).txt";
  EXPECT_THAT(outcome.kept_copies, ElementsAre(copy));
  EXPECT_EQ(host.item(copy)->bytes, "mine");
  auto fresh = host.stat("My Drive/a.txt");
  EXPECT_TRUE(fresh->in_sync);
  EXPECT_EQ(fresh->size, 7);
  EXPECT_EQ(drive_store_node_by_id(*store_, "t1", "n1").value()->state, NodeState::Synced);
}

TEST_F(SyncApplyTest, UpdatesDropDataOrOnlyRewriteTheRow) {
  apply(remote("n1", "/a.txt"));
  ASSERT_TRUE(
      host.update_placeholder("My Drive/a.txt", PlaceholderRecord{"n1", "t1", 3, 0, false, false}, false));

  apply(remote("n1", "/a.txt", false, 9, 2));  // new content: fetched on demand
  EXPECT_EQ(host.stat("My Drive/a.txt")->size, 9);
  EXPECT_FALSE(host.item("My Drive/a.txt")->bytes);

  // Same version and size, another time: only the row changes, the host sees no write.
  const std::size_t before = host.calls();
  RemoteNode same = remote("n1", "/a.txt", false, 9, 2);
  same.content_updated_at = "2026-04-01T00:00:00Z";
  auto planned = drive_engine_plan_item(*store_, node(same), false);
  EXPECT_TRUE(planned->empty());
  EXPECT_EQ(host.calls(), before);
}

TEST_F(SyncApplyTest, MovesRenameLocallyAndKeepAnUnrelatedFileInTheWay) {
  apply(remote("n1", "/a.txt"));
  apply(remote("n1", "/A.txt"));  // only the case
  EXPECT_EQ(host.item("My Drive/a.txt")->rel, "My Drive/A.txt");
  EXPECT_TRUE(host.moved_out().empty());

  host.user_write("My Drive/b.txt", "unrelated");
  SyncOutcome outcome = apply(remote("n1", "/b.txt"));
  EXPECT_THAT(outcome.kept_copies, ElementsAre("My Drive/b (conflict DESK01 2026-03-05).txt"));
  EXPECT_EQ(host.stat("My Drive/b.txt")->identity, "t1:n1");
  EXPECT_FALSE(host.stat("My Drive/A.txt"));
  EXPECT_EQ(drive_store_node_by_id(*store_, "t1", "n1").value()->rel, "My Drive/b.txt");
}

// Seen in the simulation: a new file and a service item whose names differ only in letter case both ended
// on the service. Applied, the newcomer took the other's place (its placeholder removed, its row given up)
// or, moved onto it, set the other's placeholder aside as an edit and sent a copy of it up. Renaming it on
// the service instead changed another person's file for everyone, and a view-only folder refused it.
TEST_F(SyncApplyTest, AnItemWhoseNameDiffersOnlyInCaseIsLeftOutWithoutTouchingTheOther) {
  roots.drives.push_back(Root{"r3", "Shared with me", "sw", "", false, RootKind::SharedWithMe});
  roots.shared.push_back(SharedRoot{"sw", "s1", "Docs", "Docs", true, false});
  EXPECT_TRUE(host.create_folder("Shared with me"));
  apply(remote("n1", "/a.txt"));
  apply(remote("n3", "/b.txt"));
  log::Capture capture;
  SyncOutcome created = apply(remote("n2", "/A.TXT"));
  SyncOutcome moved = apply(remote("n3", "/A.txt"));
  auto viewed = [&](std::string id, std::string path) {
    auto n = drive_engine_node_from_remote(roots, "sw", remote(id, path));
    ASSERT_TRUE(n);
    auto planned = drive_engine_plan_item(*store_, *n, false);
    ASSERT_TRUE(planned) << planned.error().text;
    SyncContext context{*store_, host, label, roots};
    drive_sync_apply_actions(context, *planned);
  };
  viewed("v1", "/Docs/r.txt");
  viewed("v2", "/Docs/R.txt");

  EXPECT_TRUE(created.kept_copies.empty());
  EXPECT_TRUE(moved.kept_copies.empty());
  EXPECT_EQ(host.item("My Drive/a.txt")->identity, "t1:n1");
  EXPECT_EQ(host.item("Shared with me/Docs/r.txt")->identity, "sw:v1");
  EXPECT_EQ(drive_store_node_by_id(*store_, "t1", "n1").value()->rel, "My Drive/a.txt");
  EXPECT_FALSE(drive_store_node_by_id(*store_, "t1", "n3").value()) << "moved out of view here";
  EXPECT_FALSE(host.item("My Drive/b.txt"));
  EXPECT_FALSE(drive_store_node_by_id(*store_, "t1", "n2").value());
  EXPECT_FALSE(drive_store_node_by_id(*store_, "sw", "v2").value());
  EXPECT_TRUE(drive_store_due_jobs(*store_, INT64_MAX, 10)->empty()) << "nothing is changed on the service";
  EXPECT_TRUE(
      capture.contains(log::Level::info, kEngineLogTarget,
                       "drive: left out My Drive/A.TXT: it differs from My Drive/a.txt only in letter case"));
}

// Seen after a stop between a rename here and its row's update, and after a listing page whose transaction
// did not commit: the moved item at its new place was taken for something else and kept as a conflict copy.
TEST_F(SyncApplyTest, AMoveThatAlreadyReachedTheDiskOnlyMovesTheRows) {
  struct Case {
    const char* name;
    bool folder;
  };
  for (const Case& c : {Case{"file", false}, Case{"folder", true}}) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("m-") + c.name, from = std::string("/") + c.name,
                      to = std::string("/Moved ") + c.name;
    apply(remote(id, from, c.folder));
    if (c.folder) apply(remote(id + "-x", from + "/x.txt"));
    ASSERT_TRUE(host.rename("My Drive" + from, "My Drive" + to));

    SyncOutcome outcome = apply(remote(id, to, c.folder));
    EXPECT_TRUE(outcome.kept_copies.empty());
    EXPECT_EQ(drive_store_node_by_id(*store_, "t1", id).value()->rel, "My Drive" + to);
    if (c.folder) {
      EXPECT_EQ(drive_store_node_by_id(*store_, "t1", id + "-x").value()->rel, "My Drive" + to + "/x.txt");
      EXPECT_TRUE(host.stat("My Drive" + to + "/x.txt"));
    }
    EXPECT_TRUE(drive_store_due_jobs(*store_, INT64_MAX, 10)->empty());
  }
  for (const auto& item : host.items()) EXPECT_EQ(item.rel.find("conflict"), std::string::npos) << item.rel;
}

// Seen in the simulation: a listing made the node's placeholder again at its old place while the rename here
// was on its way up; the feed's report of the move found two placeholders of the node and set the renamed one
// aside as an edit it does not hold (with none of its data here, it could never go up). A copy at the old
// place that holds an edit stays.
TEST_F(SyncApplyTest, ASecondPlaceholderOfAMovedNodeAtItsOldPlaceGoesUnlessEdited) {
  for (bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited" : "in sync");
    const std::string id = edited ? "e" : "s";
    const std::string from = "My Drive/" + id + ".txt", to = "My Drive/" + id + " moved.txt";
    apply(remote(id, "/" + id + ".txt"));
    ASSERT_TRUE(host.rename(from, to));
    ASSERT_TRUE(host.create_placeholder(from, drive_engine_node_placeholder(node(remote(id, "/x")), roots)));
    if (edited) host.user_write(from, "mine");

    SyncOutcome outcome = apply(remote(id, "/" + id + " moved.txt"));
    ASSERT_TRUE(host.stat(to));
    EXPECT_EQ(host.stat(to)->identity, "t1:" + id);
    EXPECT_EQ(drive_store_node_by_id(*store_, "t1", id).value()->rel, to);
    if (!edited) {
      EXPECT_TRUE(outcome.kept_copies.empty());
      EXPECT_FALSE(host.stat(from));
    } else {
      EXPECT_TRUE(std::ranges::any_of(host.items(), [](const auto& item) { return item.bytes == "mine"; }));
    }
  }
}

// Seen when a drive took over another drive's folder name: the other drive's untouched placeholders in the
// way were kept as edits of this drive and sent up into it.
TEST_F(SyncApplyTest, APlaceholderOfAnotherDriveInTheWayIsNeverAnEditOfThisOne) {
  apply(remote("n1", "/a.txt"));
  apply(remote("f1", "/F", true));
  ASSERT_TRUE(host.create_placeholder("My Drive/b.txt", PlaceholderRecord{"x", "t2", 3, 0, false, false}));
  ASSERT_TRUE(drive_store_upsert_node(*store_, StoreFixture::node("x", "Team/b.txt", "t2")));
  ASSERT_TRUE(host.create_placeholder("My Drive/G", PlaceholderRecord{"y", "t2", 0, 0, true, false}));
  host.user_write("My Drive/G/new.txt", "mine");

  SyncOutcome outcome = apply({{SyncAction::MoveItem{node(remote("n1", "/b.txt")), false}},
                               {SyncAction::MoveItem{node(remote("f1", "/G", true)), false}}});
  EXPECT_TRUE(outcome.kept_copies.empty()) << "nothing of another drive is queued to go up into this one";
  EXPECT_EQ(host.stat("My Drive/b.txt")->identity, "t1:n1");
  EXPECT_EQ(host.stat("My Drive/G")->identity, "t1:f1");
  EXPECT_EQ(host.item("My Drive/G (conflict DESK01 2026-03-05)/new.txt")->bytes, "mine");
}

// Seen in the simulation: a folder moved here from another drive, a file's copy not yet up (its old item
// already in the trash); the service then put a file at its path, and the other drive's placeholder there was
// removed as holding nothing of this drive's: the user's file was gone.
TEST_F(SyncApplyTest, AnotherDrivesPlaceholderGoesOnlyWhereTheServiceKeepsAllItHolds) {
  struct Case {
    const char* what;
    bool row;          // the service still shows its item
    bool trash;        // a trash of its item is queued
    bool job_at_path;  // local work waits at its path
  };
  const Case cases[] = {
      {"its item trashed by the move, its copy waiting to go up", false, false, true},
      {"no row of its item", false, false, false},
      {"a trash of its item queued", true, true, false},
      {"a job queued at its path", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string n = std::to_string(&c - cases);  // each case its own file and items
    const std::string rel = "My Drive/x" + n + ".bin";
    const std::string kept = "My Drive/x" + n + " (conflict DESK01 2026-03-05).bin";
    ASSERT_TRUE(host.create_placeholder(rel, PlaceholderRecord{"m" + n, "t2", 4, 0, false, false}));
    if (c.row) {
      ASSERT_TRUE(drive_store_upsert_node(*store_, StoreFixture::node("m" + n, "Team/x" + n + ".bin", "t2")));
    }
    std::vector<DriveJob> jobs;
    if (c.trash) {
      DriveJob trash = drive_job_new(JobKind::Trash, "Team/x" + n + ".bin");
      trash.node_id = "m" + n;
      trash.table_id = "t2";
      jobs.push_back(trash);
    }
    if (c.job_at_path) jobs.push_back(drive_job_new(JobKind::Upload, rel));
    drive_store_enqueue_job(*store_, jobs);

    SyncOutcome outcome = apply(remote("n" + n, "/x" + n + ".bin"));
    EXPECT_EQ(host.stat(rel)->identity, "t1:n" + n);
    auto aside = host.stat(kept);
    ASSERT_TRUE(aside) << "the other drive's file was removed";
    EXPECT_EQ(aside->identity, "t2:m" + n);
    EXPECT_THAT(outcome.kept_copies, ElementsAre(kept)) << "it goes up like any kept edit";
  }
}

TEST_F(SyncApplyTest, AFolderRemovedOnTheServerKeepsOnlyTheEditedFile) {
  apply(remote("f1", "/F", true));
  apply(remote("n1", "/F/edited.txt"));
  apply(remote("n2", "/F/untouched.txt"));
  host.user_write("My Drive/F/edited.txt", "mine");
  apply(remote("g1", "/G", true));
  apply(remote("n3", "/G/x.txt"));

  auto f = drive_store_node_by_id(*store_, "t1", "f1").value();
  auto g = drive_store_node_by_id(*store_, "t1", "g1").value();
  SyncOutcome outcome = apply({{SyncAction::RemoveItem{*f}}, {SyncAction::RemoveItem{*g}}});
  const std::string copy = "My Drive/F (conflict DESK01 2026-03-05)";
  EXPECT_THAT(outcome.kept_copies, ElementsAre(copy));
  EXPECT_EQ(host.item(copy + "/edited.txt")->bytes, "mine");
  EXPECT_FALSE(host.stat(copy + "/untouched.txt"));
  EXPECT_FALSE(host.stat("My Drive/F"));
  EXPECT_FALSE(host.stat("My Drive/G"));
  EXPECT_TRUE(drive_store_list_subtree(*store_, "My Drive/F")->empty());
  EXPECT_TRUE(drive_store_list_subtree(*store_, "My Drive/G")->empty());
}

TEST_F(SyncApplyTest, AFolderWithAnEntryThatCannotBeExaminedStays) {
  apply(remote("f1", "/F", true));
  apply(remote("n1", "/F/a.txt"));
  host.user_write("My Drive/F/~$lock.docx", "ignored");  // ignored names carry no edits
  auto f = drive_store_node_by_id(*store_, "t1", "f1").value();

  // A placeholder whose stat fails is no edit to the check, but the folder must not take it along.
  host.fail(MemoryDriveHost::Op::Stat, "My Drive/F/a.txt");
  log::Capture capture;
  apply({{SyncAction::RemoveItem{*f}}});
  EXPECT_TRUE(host.item("My Drive/F"));
  EXPECT_FALSE(capture.messages(log::Level::warn, kEngineLogTarget).empty());
  host.clear_failures();
}

TEST_F(SyncApplyTest, HostileServiceNamesStayInsideTheirFolder) {
  for (const char* path : {"/../../etc/passwd", "/a/../../b", "/.\x01/x", "/..", "/./."}) {
    RemoteNode item = remote(std::string("h") + path, path);
    auto n = drive_engine_node_from_remote(roots, "t1", item);
    if (!n) continue;
    SyncContext context{*store_, host, label, roots};
    auto planned = drive_engine_plan_item(*store_, *n, false);
    ASSERT_TRUE(planned);
    drive_sync_apply_actions(context, *planned);
  }
  EXPECT_TRUE(host.refused().empty());
  for (const auto& item : host.items()) EXPECT_TRUE(item.rel.starts_with("My Drive")) << item.rel;
}

TEST_F(SyncApplyTest, AFailingPlaceholderLeavesTheRowUnwrittenAndTheRestGoesOn) {
  host.fail(MemoryDriveHost::Op::CreatePlaceholder, "My Drive/a.txt");
  log::Capture capture;
  SyncOutcome outcome = apply({{SyncAction::CreateItem{node(remote("n1", "/a.txt"))}},
                               {SyncAction::CreateItem{node(remote("n2", "/b.txt"))}}});
  EXPECT_FALSE(drive_store_node_by_id(*store_, "t1", "n1").value());
  EXPECT_TRUE(drive_store_node_by_id(*store_, "t1", "n2").value());
  EXPECT_TRUE(capture.contains(log::Level::warn, kEngineLogTarget,
                               "drive: couldn't apply a server change: My Drive/a.txt: injected failure"));
  const std::size_t before = host.calls();
  apply(std::vector<SyncAction>{});
  EXPECT_EQ(host.calls(), before);
}

// A page's new items are made a folder at a time; what one of them needs of another still holds.
TEST_F(SyncApplyTest, APageOfNewItemsKeepsTheOrderItsItemsNeed) {
  host.fail(MemoryDriveHost::Op::CreatePlaceholder, "My Drive/F/bad.txt");
  apply({{SyncAction::CreateItem{node(remote("n1", "/a.txt"))}},
         {SyncAction::CreateItem{node(remote("n2", "/A.TXT"))}},
         {SyncAction::CreateItem{node(remote("f1", "/F", true))}},
         {SyncAction::CreateItem{node(remote("n3", "/b.txt"))}},
         {SyncAction::CreateItem{node(remote("n4", "/F/x.txt"))}},
         {SyncAction::CreateItem{node(remote("n5", "/F/bad.txt"))}},
         {SyncAction::CreateItem{node(remote("n6", "/F/y.txt"))}},
         {SyncAction::CreateItem{node(remote("n7", "/G/z.txt"))}}});
  for (const char* id : {"n1", "f1", "n3", "n4", "n6", "n7"})
    EXPECT_TRUE(drive_store_node_by_id(*store_, "t1", id).value()) << id;
  for (const char* id : {"n2", "n5"}) EXPECT_FALSE(drive_store_node_by_id(*store_, "t1", id).value()) << id;
  EXPECT_EQ(host.item("My Drive/a.txt")->identity, "t1:n1");
  EXPECT_EQ(host.item("My Drive/F/y.txt")->identity, "t1:n6");
  EXPECT_FALSE(host.item("My Drive/F/bad.txt")) << "a failed item leaves neither a placeholder nor a row";
  EXPECT_TRUE(host.item("My Drive/G")->is_dir);
  EXPECT_TRUE(drive_store_due_jobs(*store_, INT64_MAX, 10).value().empty())
      << "a sibling differing only in letter case is left out, never renamed on the service";
}

TEST_F(SyncApplyTest, TidyingRemovesOnlyPlaceholdersThatMatchNothing) {
  apply(remote("n1", "/kept.txt"));
  ASSERT_TRUE(
      host.create_placeholder("My Drive/orphan.txt", PlaceholderRecord{"gone", "t1", 1, 0, false, false}));
  ASSERT_TRUE(host.create_placeholder("My Drive/Old", PlaceholderRecord{"old", "t1", 0, 0, true, false}));
  host.user_write("My Drive/Old/new-local.txt", "mine");
  ASSERT_TRUE(host.create_placeholder("My Drive/busy.txt", PlaceholderRecord{"b", "t1", 1, 0, false, false}));
  host.user_write("My Drive/never-synced.txt", "local");
  // Folders whose items are gone from the service: one holds only placeholders, the other a folder the user
  // made here, empty (seen in the simulation: removed with its placeholder folder, it never went up).
  ASSERT_TRUE(host.create_placeholder("My Drive/Stale", PlaceholderRecord{"st", "t1", 0, 0, true, false}));
  ASSERT_TRUE(
      host.create_placeholder("My Drive/Stale/In", PlaceholderRecord{"st-in", "t1", 0, 0, true, false}));
  ASSERT_TRUE(host.create_placeholder("My Drive/Made", PlaceholderRecord{"md", "t1", 0, 0, true, false}));
  host.user_make_folder("My Drive/Made/q/q");

  log::Capture capture;
  SyncContext context{*store_, host, label, roots};
  SyncOutcome outcome;
  ASSERT_TRUE(drive_sync_remove_unmatched(context, "My Drive", {"My Drive/busy.txt"}, outcome));
  EXPECT_FALSE(host.stat("My Drive/Stale"));
  EXPECT_TRUE(host.stat("My Drive/Made/q/q"));
  EXPECT_FALSE(host.stat("My Drive/orphan.txt"));
  EXPECT_TRUE(capture.contains(
      log::Level::info, kEngineLogTarget,
      "drive: removed My Drive/orphan.txt, which no longer matches anything in Quorvel Drive"));
  EXPECT_THAT(outcome.kept_copies, ::testing::UnorderedElementsAre("My Drive/Made", "My Drive/Old"));
  EXPECT_EQ(host.item("My Drive/Old/new-local.txt")->bytes, "mine");
  EXPECT_TRUE(host.stat("My Drive/busy.txt"));
  EXPECT_TRUE(host.stat("My Drive/never-synced.txt"));
  EXPECT_TRUE(host.stat("My Drive/kept.txt"));
}

// Seen in the simulation: a folder moved here from another drive, its move not yet on the service,
// and the records rebuilt; its files were deleted as leftovers, edits and all.
TEST_F(SyncApplyTest, TidyingKeepsPlaceholdersMovedInFromAnotherDrive) {
  ASSERT_TRUE(
      host.create_placeholder("My Drive/moved.txt", PlaceholderRecord{"m", "t2", 4, 0, false, false}));
  SyncContext context{*store_, host, label, roots};
  SyncOutcome outcome;
  ASSERT_TRUE(drive_sync_remove_unmatched(context, "My Drive", {}, outcome));
  EXPECT_TRUE(host.stat("My Drive/moved.txt"));
}

// Seen in the simulation: the service trashed a folder and a file in it before this computer heard of it,
// and the records were rebuilt. The folder, holding an edit of the user's, was kept and went up again, and
// with it the file's placeholder in sync: the trashed file came back on the service. A file the listing
// showed, or one of a drive it did not list, is no leftover.
TEST_F(SyncApplyTest, TidyingAKeptFolderRemovesPlaceholdersInSyncThatTheListingNoLongerShowed) {
  ASSERT_TRUE(host.create_placeholder("My Drive/Plans", PlaceholderRecord{"p", "t1", 0, 0, true, false}));
  host.user_write("My Drive/Plans/edit.txt", "mine");
  for (const char* id : {"gone", "shown"})
    ASSERT_TRUE(host.create_placeholder(std::string("My Drive/Plans/") + id + ".bin",
                                        PlaceholderRecord{id, "t1", 1, 0, false, false}));
  ASSERT_TRUE(
      host.create_placeholder("My Drive/Plans/other.bin", PlaceholderRecord{"o", "t2", 1, 0, false, false}));
  SyncContext context{*store_, host, label, roots};
  for (bool listed_here : {false, true}) {
    SCOPED_TRACE(listed_here);
    const ListedIds listed{{"t1", {"shown"}}};
    SyncOutcome outcome;
    ASSERT_TRUE(
        drive_sync_remove_unmatched(context, "My Drive", {}, outcome, listed_here ? &listed : nullptr));
    EXPECT_THAT(outcome.kept_copies, ElementsAre("My Drive/Plans"));
    EXPECT_EQ(host.stat("My Drive/Plans/gone.bin").has_value(), !listed_here);
    EXPECT_TRUE(host.stat("My Drive/Plans/shown.bin"));
    EXPECT_TRUE(host.stat("My Drive/Plans/other.bin"));
    EXPECT_EQ(host.item("My Drive/Plans/edit.txt")->bytes, "mine");
  }
}

TEST_F(SyncApplyTest, AListingLeavesOutItemsRelatedToBusyPaths) {
  std::map<std::string, std::set<std::string>> seen;
  auto actions = drive_engine_merge_listing(
      seen, *store_, host, roots, {"My Drive/F"}, "t1",
      {remote("f1", "/F", true), remote("n1", "/F/a.txt"), remote("n2", "/b.txt"), remote("n3", "/Fa.txt")});
  ASSERT_TRUE(actions);
  std::vector<std::string> rels;
  for (const SyncAction& a : *actions) rels.push_back(std::get<SyncAction::CreateItem>(a.value).node.rel);
  EXPECT_THAT(rels, ElementsAre("My Drive/b.txt", "My Drive/Fa.txt"));
  EXPECT_EQ(seen["t1"].size(), 4u);  // seen all the same, so none of them turns stale
}

// Seen in the simulation: the service moved a known file into a folder the user had just renamed away here,
// and a check listed it there before the rename was planned. Moved here, the file made the old folder again;
// the rename then took the file's row to the folder's new name, where nothing was. It stays where it is, and
// the merge tells that a later listing must bring it.
TEST_F(SyncApplyTest, AListingLeavesAKnownItemWhereItIsWhenItsNewPlaceIsBusy) {
  apply(remote("n1", "/a.txt"));
  apply(remote("n2", "/b.txt"));
  std::map<std::string, std::set<std::string>> seen;
  bool held_known = false;
  auto actions = drive_engine_merge_listing(seen, *store_, host, roots, {"My Drive/F"}, "t1",
                                            {remote("n1", "/F/a.txt"), remote("n2", "/c.txt")}, nullptr,
                                            nullptr, {}, &held_known);
  ASSERT_TRUE(actions);
  ASSERT_EQ(actions->size(), 1u);
  apply(*actions);
  EXPECT_TRUE(held_known);
  EXPECT_EQ(drive_store_node_by_id(*store_, "t1", "n1").value().value_or(DriveNode{}).rel, "My Drive/a.txt");
  EXPECT_TRUE(host.stat("My Drive/a.txt"));
  EXPECT_FALSE(host.stat("My Drive/F"));
  EXPECT_EQ(host.stat("My Drive/c.txt").value_or(LocalMeta{}).identity, "t1:n2");
}

// Seen in the simulation: a check just after a start listed a folder the user had moved here, its move still
// queued, at its old place on the service, with a file in it that had no row. The file was made at the old
// place, in plain folders made anew there that no row named. It waits with its folder, for the listing after
// the move.
TEST_F(SyncApplyTest, AListingLeavesOutUnknownItemsInAFolderWhoseMoveWaits) {
  ASSERT_TRUE(host.create_folder("My Drive/Docs"));
  ASSERT_TRUE(host.create_placeholder("My Drive/Docs/q", PlaceholderRecord{"f1", "t1", 0, 0, true, false}));
  DriveNode folder = node(remote("f1", "/Docs/q", true));
  ASSERT_TRUE(drive_store_upsert_node(*store_, folder));
  std::map<std::string, std::set<std::string>> seen;
  std::vector<DriveNode> unrecorded;
  auto actions = drive_engine_merge_listing(
      seen, *store_, host, roots, {"My Drive/Docs/q"}, "t1",
      {remote("f1", "/q", true), remote("f2", "/q/In", true), remote("n1", "/q/In/a.txt"), remote("n2", "/b.txt")},
      nullptr, &unrecorded);
  ASSERT_TRUE(actions);
  std::vector<std::string> rels;
  for (const SyncAction& a : *actions) rels.push_back(std::get<SyncAction::CreateItem>(a.value).node.rel);
  EXPECT_THAT(rels, ElementsAre("My Drive/b.txt"));
  std::vector<std::string> waiting;
  for (const DriveNode& n : unrecorded) waiting.push_back(n.rel);
  EXPECT_THAT(waiting, ElementsAre("My Drive/q/In", "My Drive/q/In/a.txt"));
}

// Seen in the simulation: a file not on this computer was renamed, its move went up, and the records were
// rebuilt; the relist took the renamed placeholder (out of sync by the rename alone) for an edit, kept a
// conflict copy of it and queued an upload that could not read it. The same holds when the service changed
// the file meanwhile: the copy would be a second placeholder of the item, holding nothing to send.
TEST_F(SyncApplyTest, AfterARebuildARenamedPlaceholderIsMarkedInSyncAndAnEditedOneKept) {
  const int64_t listed_mtime = 1772704800000;  // the listing's contentUpdatedAt
  ASSERT_TRUE(host.create_placeholder("My Drive/old.txt",
                                      PlaceholderRecord{"n1", "t1", 3, listed_mtime, false, false}));
  host.user_rename("My Drive/old.txt", "My Drive/new.txt");
  ASSERT_TRUE(host.create_placeholder("My Drive/e.txt",
                                      PlaceholderRecord{"n2", "t1", 3, listed_mtime, false, false}));
  host.user_write("My Drive/e.txt", "edited");
  // Renamed too, and changed on the service since: with none of its data here it still holds nothing of
  // the user's, only an older version's size and time.
  ASSERT_TRUE(host.create_placeholder("My Drive/was.txt",
                                      PlaceholderRecord{"n3", "t1", 3, listed_mtime, false, false}));
  host.user_rename("My Drive/was.txt", "My Drive/now.txt");

  SyncOutcome renamed = apply(remote("n1", "/new.txt"));
  SyncOutcome edited = apply(remote("n2", "/e.txt"));
  SyncOutcome newer = apply(remote("n3", "/now.txt", false, 9, 2));
  EXPECT_TRUE(renamed.kept_copies.empty());
  EXPECT_TRUE(host.stat("My Drive/new.txt")->in_sync);
  EXPECT_TRUE(newer.kept_copies.empty());
  auto now = host.stat("My Drive/now.txt");
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->in_sync);
  EXPECT_EQ(now->size, 9);
  EXPECT_EQ(host.list_dir("My Drive")->size(), 4u) << "no conflict copy";
  EXPECT_THAT(edited.kept_copies, ElementsAre("My Drive/e (conflict DESK01 2026-03-05).txt"));
}

// Seen in the simulation: after the records were rebuilt, a service item whose path had a queued upload was
// left out of the relist as busy and, with no row, never came in again; the upload then made a conflict copy
// and the service item stayed hidden.
TEST_F(SyncApplyTest, AListingTakesInAnUnknownItemAtABusyPathWhereSomethingIsHere) {
  host.user_write("My Drive/edited.txt", "mine");  // its upload waits in the queue
  std::map<std::string, std::set<std::string>> seen;
  auto actions =
      drive_engine_merge_listing(seen, *store_, host, roots, {"My Drive/edited.txt", "My Drive/renamed.txt"},
                                 "t1", {remote("n1", "/edited.txt"), remote("n2", "/renamed.txt")});
  ASSERT_TRUE(actions);
  ASSERT_EQ(actions->size(), 1u);  // nothing at the renamed file's old path: its rename waits to go up
  SyncOutcome outcome = apply(*actions);
  EXPECT_EQ(host.stat("My Drive/edited.txt")->identity, "t1:n1");
  EXPECT_THAT(outcome.kept_copies, ElementsAre("My Drive/edited (conflict DESK01 2026-03-05).txt"));
  EXPECT_EQ(host.item("My Drive/edited (conflict DESK01 2026-03-05).txt")->bytes, "mine");
  EXPECT_FALSE(host.stat("My Drive/renamed.txt"));
}

}  // namespace
}  // namespace quorvel::drive
