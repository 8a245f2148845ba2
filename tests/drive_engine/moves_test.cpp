// Moves made here racing what the service does meanwhile: the feed catching up with a folder the user
// moved, and the job pass moving items into folders.

#include <gmock/gmock.h>

#include <fmt/format.h>

#include "engine_fixture.hpp"

namespace quorvel::drive {
namespace {

class MovesTest : public testing::JobPassFixture {
 protected:
  MovesTest() {
    synced_folder("f1", "My Drive/Plans");
    synced_file("n2", "My Drive/Plans/a.txt");
  }

  // One feed page for the first drive, empty ones for the others.
  void poll(const std::string& changes) {
    service_.answer(200,
                    fmt::format(R"({{"changes":[{}],"cursor":"c{}","hasMore":false}})", changes, ++polls_));
    service_.answer(200, R"({"changes":[],"cursor":"e","hasMore":false})");
    service_.answer(200, R"({"changes":[],"cursor":"e","hasMore":false})");
    rt.spawn([this]() -> boost::asio::awaitable<void> { co_await drive_engine_poll_changes(engine_); });
    rt.settle();
  }
  static std::string file_change(const char* op, const char* id, const char* path, int64_t version) {
    return fmt::format(
        R"({{"op":"{}","nodeId":"{}","parentId":"f1","path":"{}","name":"x","nodeType":"FILE","version":{},)"
        R"("sha256":"s{}{}","sizeBytes":3,"contentUpdatedAt":"2026-03-05T10:00:00Z"}})",
        op, id, path, version, id, version);
  }

  // The user renames an item here and the batch plans it.
  void rename_here(const std::string& from, const std::string& to, int64_t now) {
    ASSERT_TRUE(host_->rename(from, to));
    batch({LocalRenamed{from, to}}, now);
  }

  std::optional<std::string> identity_at(const std::string& rel) {
    auto meta = host_->stat(rel);
    return meta ? meta->identity : std::nullopt;
  }

  // The item keeps its row where it stands, and the folder's trash takes the folder's own file, not it.
  void expect_kept_out_of_what_plans_took(const char* id, const std::string& rel) {
    EXPECT_EQ(row(id).value_or(DriveNode{}).rel, rel);
    EXPECT_FALSE(row("n2"));
    auto taken = drive_store_trash_content(store(), "t1", "f1");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->contains("n2"));
    EXPECT_FALSE(taken->contains(id));
  }

  int polls_ = 0;
};

TEST_F(MovesTest, TheFeedCatchingUpWithAFolderMovedHereLeavesItsItemsInItsNewPlace) {
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs"));
  batch({LocalRenamed{"My Drive/Plans", "My Drive/Docs"}}, 0);
  // Before the move went up, the service added a file to the folder at its old path...
  poll(file_change("CREATE", "n9", "/Plans/new.txt", 1));
  service_.answer(200, R"({"moved":1})");
  pass();
  // ...and changed one; the feed then reports the folder's move, which the rows already show.
  poll(file_change("UPDATE", "n2", "/Plans/a.txt", 4) + "," +
       R"({"op":"MOVE","nodeId":"f1","path":"/Docs","oldPath":"/Plans","name":"Docs","nodeType":"FOLDER"})");

  EXPECT_FALSE(host_->stat("My Drive/Plans"));
  EXPECT_EQ(identity_at("My Drive/Docs/new.txt"), "t1:n9");
  EXPECT_EQ(identity_at("My Drive/Docs/a.txt"), "t1:n2");
  for (const auto& [id, rel, path] : {std::tuple{"n9", "My Drive/Docs/new.txt", "Docs/new.txt"},
                                      std::tuple{"n2", "My Drive/Docs/a.txt", "Docs/a.txt"}}) {
    auto stored = row(id);
    ASSERT_TRUE(stored) << id;
    EXPECT_EQ(stored->rel, rel);
    EXPECT_EQ(stored->server_path, path);
  }
  EXPECT_EQ(row("n2")->version, 4);
  EXPECT_EQ(row("f1")->rel, "My Drive/Docs");
}

// The rename is not planned when the feed arrives: what the service moved or put into the folder at its old
// path lands where the folder now is, and the old folder is not made again.
TEST_F(MovesTest, WhatTheServicePutsIntoAFolderJustRenamedHereLandsInItsNewPlace) {
  synced_file("n5", "My Drive/b.txt");
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs"));
  engine_.loop.pending_events.push_back(LocalRenamed{"My Drive/Plans", "My Drive/Docs"});
  poll(file_change("MOVE", "n5", "/Plans/b.txt", 3) + "," + file_change("CREATE", "n9", "/Plans/new.txt", 1));

  EXPECT_FALSE(host_->stat("My Drive/Plans"));
  EXPECT_FALSE(host_->stat("My Drive/b.txt"));
  for (const auto& [id, rel, path] : {std::tuple{"n5", "My Drive/Docs/b.txt", "Docs/b.txt"},
                                      std::tuple{"n9", "My Drive/Docs/new.txt", "Docs/new.txt"}}) {
    EXPECT_EQ(identity_at(rel), std::string("t1:") + id);
    auto stored = row(id);
    ASSERT_TRUE(stored) << id;
    EXPECT_EQ(stored->rel, rel);
    EXPECT_EQ(stored->server_path, path);
  }
  batch({}, 0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1")));
}

// The rename of the folder is not planned when the feed brings a change of an item in it: the change is taken
// where the item now is, and the old folder is not made again around a second copy of the item.
struct ChangeInARenamedFolder {
  const char* op;
  const char* path;
  std::optional<std::string> lands;  // where the item is afterwards; none: gone
};

class ChangesInAFolderJustRenamedHere : public MovesTest,
                                        public ::testing::WithParamInterface<ChangeInARenamedFolder> {};

TEST_P(ChangesInAFolderJustRenamedHere, AreTakenWhereTheItemNowIs) {
  const ChangeInARenamedFolder& c = GetParam();
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs"));
  engine_.loop.pending_events.push_back(LocalRenamed{"My Drive/Plans", "My Drive/Docs"});
  poll(file_change(c.op, "n2", c.path, 4));

  EXPECT_FALSE(host_->stat("My Drive/Plans"));
  EXPECT_EQ(host_->list_dir("My Drive/Docs").value_or(std::vector<std::string>{"unlisted"}),
            c.lands ? std::vector<std::string>{c.lands->substr(14)} : std::vector<std::string>{});
  auto stored = row("n2");
  if (c.lands) {
    EXPECT_EQ(identity_at(*c.lands), "t1:n2");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rel, *c.lands);
    EXPECT_EQ(stored->server_path, c.lands->substr(9));
    EXPECT_EQ(stored->version, 4);
    // What the placeholder holds is the new version, not the old bytes under the new version's row.
    EXPECT_FALSE(host_->item(*c.lands)->bytes);
  } else {
    EXPECT_FALSE(stored);
  }
  batch({}, 0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1")));
}

INSTANTIATE_TEST_SUITE_P(
    Each, ChangesInAFolderJustRenamedHere,
    ::testing::Values(ChangeInARenamedFolder{"UPDATE", "/Plans/a.txt", "My Drive/Docs/a.txt"},
                      ChangeInARenamedFolder{"MOVE", "/Plans/c.txt", "My Drive/Docs/c.txt"},
                      ChangeInARenamedFolder{"TRASH", "/Plans/a.txt", std::nullopt}),
    [](const auto& info) { return std::string(info.param.op); });

TEST_F(MovesTest, AMoveIntoAFolderTheServiceHasNotYetMakesThatFolderFirst) {
  ASSERT_TRUE(host_->create_folder("My Drive/Docs"));
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs/Plans"));
  // The new folder's own event came late: its mkdir is queued behind the move.
  batch({LocalRenamed{"My Drive/Plans", "My Drive/Docs/Plans"}, LocalChanged{"My Drive/Docs"}}, 0);
  constexpr const char* kDocs =
      R"({"nodeId":"n7","path":"/Docs","name":"Docs","nodeType":"FOLDER","contentUpdatedAt":"2026-03-05T10:00:00Z"})";
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such folder"}})");
  service_.answer(200, R"({"nodeId":"f1","path":"/Plans","name":"Plans","nodeType":"FOLDER"})");
  service_.answer(200, fmt::format(R"({{"folders":[{}]}})", kDocs));
  service_.answer(200, R"({"moved":1})");
  service_.answer(200, fmt::format(R"({{"folders":[{}]}})", kDocs));
  pass();

  ASSERT_EQ(service_.sent.size(), 5u);
  EXPECT_THAT(service_.sent[3], ::testing::StartsWith("/quorveldb/drive/move "));
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(row("n7").value_or(DriveNode{}).rel, "My Drive/Docs");
  EXPECT_EQ(row("f1")->server_path, "Docs/Plans");
  EXPECT_EQ(identity_at("My Drive/Docs"), "t1:n7");
}

// Seen in the simulation: while the records were relisted, the user renamed a folder and moved a file into
// it; the folder's move, refused in an outage, waited for its retry when the file's move found no such folder
// on the service. With no row for the folder yet, nothing told that it stands at its old place there: it was
// made anew at the new name, and its own move then found that name taken and went under a conflict name. Its
// placeholder names its item, and the file moves into it where it stands.
TEST_F(MovesTest, AMoveIntoAFolderWithoutARowWhoseOwnMoveWaitsGoesWhereTheFolderStands) {
  ASSERT_TRUE(drive_store_delete_node(store(), "t1", "f1"));
  engine_.loop.relisting = true;
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs"));
  ASSERT_TRUE(host_->rename("My Drive/Docs/a.txt", "My Drive/Docs/x.bin"));
  DriveJob folder_move = job(JobKind::Move, "My Drive/Docs", "f1");
  folder_move.next_at_ms = base::now_ms() + 60'000;  // refused once, waiting for its retry
  queue(folder_move);
  queue(job(JobKind::Move, "My Drive/Docs/x.bin", "n2"));
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such folder"}})");
  service_.answer(200, R"({"nodeId":"n2","path":"/Plans/a.txt","name":"a.txt","nodeType":"FILE"})");
  service_.answer(200, R"({"nodeId":"f1","path":"/Plans","name":"Plans","nodeType":"FOLDER"})");
  service_.answer(200, R"({"moved":1})");
  pass();

  ASSERT_EQ(service_.sent.size(), 4u);
  EXPECT_THAT(service_.sent[3], ::testing::StartsWith("/quorveldb/drive/move "));
  EXPECT_THAT(service_.sent[3], ::testing::HasSubstr(R"("destinationPath":"/Plans")"));
}

// Seen in the simulation: the user renamed a folder while the records were relisted, which holds the rename
// back, and the program kept a file in it aside as a conflicting copy. Sent at once, the copy made the folder
// anew on the service at its new name, and the rename, planned later, met that folder there. The copy waits
// for the rename, and goes up into the folder once it has moved.
TEST_F(MovesTest, ANewFileInAFolderWhoseRenameIsHeldBackGoesUpAfterTheRename) {
  synced_folder("f1", "My Drive/Docs");
  ASSERT_TRUE(host_->rename("My Drive/Docs", "My Drive/Archive"));
  host_->user_write("My Drive/Archive/a (copy).txt", "kept");
  engine_.loop.relisting = true;
  engine_.loop.pending_events.push_back(LocalRenamed{"My Drive/Docs", "My Drive/Archive"});
  queue(job(JobKind::Upload, "My Drive/Archive/a (copy).txt"));
  pass();
  EXPECT_TRUE(service_.sent.empty());

  engine_.loop.relisting = false;
  batch({}, 0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Archive", "f1"),
                                             job(JobKind::Upload, "My Drive/Archive/a (copy).txt")));
}

// The service moved the folder before the feed said so: the file goes into the folder where it is now, not
// into a folder made again at its old path.
TEST_F(MovesTest, AMoveIntoAFolderTheServiceMovedMeanwhileFollowsTheFolder) {
  synced_folder("f3", "My Drive/Docs");
  ASSERT_TRUE(host_->rename("My Drive/Plans/a.txt", "My Drive/Docs/a.txt"));
  batch({LocalRenamed{"My Drive/Plans/a.txt", "My Drive/Docs/a.txt"}}, 0);
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such folder"}})");
  service_.answer(200, R"({"nodeId":"n2","path":"/Plans/a.txt","name":"a.txt","nodeType":"FILE"})");
  service_.answer(200, R"({"nodeId":"f3","path":"/Archive/Docs","name":"Docs","nodeType":"FOLDER"})");
  service_.answer(200, R"({"moved":1})");
  pass();

  ASSERT_EQ(service_.sent.size(), 4u);
  EXPECT_THAT(service_.sent[3], ::testing::StartsWith("/quorveldb/drive/move "));
  EXPECT_THAT(service_.sent[3], ::testing::HasSubstr(R"("destinationPath":"/Archive/Docs")"));
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(row("n2")->rel, "My Drive/Docs/a.txt");
}

// Seen in the simulation: the feed brought the service's move of the folder the file was being moved into,
// and took the file along here, before the file's move went up. The move goes to where the folder went.
TEST_F(MovesTest, AMoveIntoAFolderTheFeedMovedMeanwhileGoesWhereTheFolderWent) {
  synced_folder("f3", "My Drive/Docs");
  ASSERT_TRUE(host_->rename("My Drive/Plans/a.txt", "My Drive/Docs/a.txt"));
  batch({LocalRenamed{"My Drive/Plans/a.txt", "My Drive/Docs/a.txt"}}, 0);
  poll(
      R"({"op":"MOVE","nodeId":"f3","path":"/Archive","oldPath":"/Docs","name":"Archive","nodeType":"FOLDER"})");
  ASSERT_EQ(identity_at("My Drive/Archive/a.txt"), "t1:n2");
  const size_t before = service_.sent.size();
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such folder"}})");
  service_.answer(200, R"({"moved":1})");
  pass();

  ASSERT_EQ(service_.sent.size(), before + 2);
  EXPECT_THAT(service_.sent.back(), ::testing::HasSubstr(R"("destinationPath":"/Archive")"));
  EXPECT_THAT(service_.sent.back(), ::testing::HasSubstr(R"("newName":"a.txt")"));
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(row("n2")->rel, "My Drive/Archive/a.txt");
  EXPECT_EQ(row("n2")->server_path, "Archive/a.txt");
}

// The first move was refused and waits for its retry; run after the second, it would take the file back to
// the name the user left.
TEST_F(MovesTest, AMoveThatWentThroughDropsTheItemsEarlierMoveStillWaiting) {
  rename_here("My Drive/Plans/a.txt", "My Drive/Plans/b.txt", 0);
  service_.answer(409, R"({"error":{"code":"BUSY","message":"m"}})");
  pass();
  rename_here("My Drive/Plans/b.txt", "My Drive/Plans/c.txt", 5000);
  service_.answer(200, R"({"moved":1})");
  pass();

  EXPECT_TRUE(all().empty());
  ASSERT_EQ(service_.sent.size(), 2u);
  EXPECT_THAT(service_.sent[1], ::testing::HasSubstr(R"("newName":"c.txt")"));
}

// The folder's first move waits for its retry when the user moves it on out of its parent and then renames
// the parent: queued again behind the parent's move, the first move ran after the second and took the folder
// back into the parent.
TEST_F(MovesTest, AnItemsEarlierMoveQueuedAgainWithItsParentsMoveIsDropped) {
  synced_folder("f3", "My Drive/Plans/Docs");
  rename_here("My Drive/Plans/Docs", "My Drive/Plans/Old", 0);
  service_.answer(409, R"({"error":{"code":"BUSY","message":"m"}})");
  pass();
  rename_here("My Drive/Plans/Old", "My Drive/q", 5000);
  rename_here("My Drive/Plans", "My Drive/Archive", 10000);

  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/q", "f3"),
                                             job(JobKind::Move, "My Drive/Archive", "f1")));
  EXPECT_EQ(row("f3")->rel, "My Drive/q");
}

// The service removed the item (with a folder it trashed, say) while the user moved it out here.
TEST_F(MovesTest, AnItemMovedHereThatTheServiceNoLongerHasGoesUpAgainAsNew) {
  ASSERT_TRUE(host_->create_folder("My Drive/Docs"));
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs/Plans"));
  batch({LocalRenamed{"My Drive/Plans", "My Drive/Docs/Plans"}}, 0);
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");
  pass();
  EXPECT_EQ(service_.sent.size(), 2u);
  EXPECT_FALSE(row("f1"));
  EXPECT_FALSE(row("n2"));
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Mkdir, "My Drive/Docs/Plans")));
}

// Seen in the simulation: before the move went up the user removed the folder again, and the service put a
// folder of that name there, which this computer shows. That one is not the item the user moved: it keeps
// its rows, and nothing of it is sent up as new.
TEST_F(MovesTest, AnItemMovedHereThatTheServiceNoLongerHasLeavesAnotherItemShownAtItsPlace) {
  ASSERT_TRUE(host_->create_folder("My Drive/Docs"));
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs/Plans"));
  batch({LocalRenamed{"My Drive/Plans", "My Drive/Docs/Plans"}}, 0);
  batch({host_->user_remove("My Drive/Docs/Plans")}, 1000);
  synced_folder("f9", "My Drive/Docs/Plans");
  synced_file("n9", "My Drive/Docs/Plans/x.bin");
  const std::string gone = R"({"error":{"code":"NOT_FOUND","message":"no such item"}})";
  for (int i = 0; i < 4; ++i) service_.answer(404, gone);  // the move and its look; the trash's look and it
  pass();
  EXPECT_TRUE(jobs().empty());
  ASSERT_TRUE(row("f9"));
  ASSERT_TRUE(row("n9"));
  EXPECT_EQ(row("n9")->rel, "My Drive/Docs/Plans/x.bin");
  EXPECT_EQ(identity_at("My Drive/Docs/Plans/x.bin"), "t1:n9");
}

// A file renamed here that the service trashed meanwhile: one whose bytes are here goes up again as new; one
// whose data never came here holds nothing of the user's, is only in the service's trash, and could never be
// sent: it goes, rows and all, without a job that would fail until given up.
TEST_F(MovesTest, AFileRenamedHereThatTheServiceTrashedGoesUpOnlyWhenItsBytesAreHere) {
  for (const bool here : {true, false}) {
    SCOPED_TRACE(here);
    ASSERT_TRUE(host_->remove("My Drive/Plans/a.txt"));
    ASSERT_TRUE(drive_store_delete_subtree(store(), "My Drive/Plans/a.txt"));
    if (here)
      synced_file("n2", "My Drive/Plans/a.txt");
    else
      dehydrated_file("n2", "My Drive/Plans/a.txt");
    batch({host_->user_rename("My Drive/Plans/a.txt", "My Drive/Plans/b.txt")}, 0);
    service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");
    service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");
    pass();

    EXPECT_FALSE(row("n2"));
    EXPECT_EQ(host_->stat("My Drive/Plans/b.txt").has_value(), here);
    const std::vector<DriveJob> expected =
        here ? std::vector<DriveJob>{job(JobKind::Upload, "My Drive/Plans/b.txt")} : std::vector<DriveJob>{};
    EXPECT_EQ(jobs(), expected);
    for (const DriveJob& j : all()) ASSERT_TRUE(drive_store_delete_job(store(), j.id));
    if (here) {
      ASSERT_TRUE(host_->remove("My Drive/Plans/b.txt"));
    }
  }
}

// The feed's trash of a file renamed here before its move went up: a copy of the user's bytes is kept, but a
// placeholder whose data never came here is no local edit to keep.
TEST_F(MovesTest, TheFeedsTrashOfARenamedFileNotOnThisComputerKeepsNoCopy) {
  dehydrated_file("n3", "My Drive/Plans/c.txt");
  batch({host_->user_rename("My Drive/Plans/c.txt", "My Drive/Plans/d.txt")}, 0);
  poll(file_change("TRASH", "n3", "/Plans/c.txt", 3));

  EXPECT_FALSE(row("n3"));
  EXPECT_FALSE(host_->stat("My Drive/Plans/d.txt"));
  EXPECT_THAT(host_->items(),
              ::testing::Each(::testing::Field(&testing::MemoryItem::rel,
                                               ::testing::Not(::testing::HasSubstr("conflict")))));
  for (const DriveJob& j : jobs()) EXPECT_NE(j.kind, JobKind::Upload) << j.rel;
}

TEST_F(MovesTest, WorkQueuedInsideAFolderRenamedHereFollowsItAfterItsMove) {
  batch(
      {host_->user_write("My Drive/Plans/new.txt", "new"), host_->user_write("My Drive/Plans/a.txt", "edit")},
      0);
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs"));
  batch({LocalRenamed{"My Drive/Plans", "My Drive/Docs"}}, 5000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1"),
                                             job(JobKind::Upload, "My Drive/Docs/new.txt"),
                                             job(JobKind::Upload, "My Drive/Docs/a.txt", "n2", 3)));
}

// The user renamed a folder, removed a file in a folder inside it and renamed that inner folder, all before
// the batch ran. Looking through the renamed folder finds the inner one at its new name first and moves its
// rows there, ahead of the removal: the removal still reaches the service.
TEST_F(MovesTest, AFileRemovedInAFolderRenamedLaterInTheSameBatchIsStillTrashed) {
  synced_folder("f3", "My Drive/Plans/Docs");
  synced_file("n4", "My Drive/Plans/Docs/b.txt");
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Archive"));
  ASSERT_TRUE(host_->remove("My Drive/Archive/Docs/b.txt"));
  ASSERT_TRUE(host_->rename("My Drive/Archive/Docs", "My Drive/Archive/Old"));
  batch({LocalRenamed{"My Drive/Plans", "My Drive/Archive"}, LocalRemoved{"My Drive/Archive/Docs/b.txt"},
         LocalRenamed{"My Drive/Archive/Docs", "My Drive/Archive/Old"}},
        0);
  expire(10001);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Archive", "f1"),
                                             job(JobKind::Move, "My Drive/Archive/Old", "f3"),
                                             job(JobKind::Trash, "My Drive/Archive/Old/b.txt", "n4")));
  EXPECT_FALSE(row("n4"));
  EXPECT_EQ(row("f3")->rel, "My Drive/Archive/Old");
}

// Events held back long (a relist waiting for the service): the user's A.TXT went away to another drive,
// the service then put a.txt there, and the user renamed that one too. Only the later rename is of the item
// whose row names a.txt; the earlier one, of the name in other letter case, was of the file that left. The
// same in exactly the name the older file had: taken for the item's, the earlier rename sent the item to the
// trash, and the later one's move found nothing.
class AnOlderFilesRename : public MovesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AnOlderFilesRename, DoesNotTakeTheItemThatCameThereSince) {
  host_->user_write("Team/b.txt", "the user's");
  ASSERT_TRUE(host_->rename("My Drive/Plans/a.txt", "My Drive/Plans/c.txt"));
  batch({LocalRenamed{GetParam(), "Team/b.txt"}, LocalRenamed{"My Drive/Plans/a.txt", "My Drive/Plans/c.txt"}},
        0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "Team/b.txt"),
                                             job(JobKind::Move, "My Drive/Plans/c.txt", "n2")));
  EXPECT_EQ(row("n2").value_or(DriveNode{}).rel, "My Drive/Plans/c.txt");
}

INSTANTIATE_TEST_SUITE_P(InOtherLetterCaseOrTheSame, AnOlderFilesRename,
                         ::testing::Values("My Drive/Plans/A.TXT", "My Drive/Plans/a.txt"));

// A folder of the user's own, never sent up, renamed away while the batch waited (events held back by a
// relist); the service made a folder of that name meanwhile, which came here with a row. The rename was not
// of that folder: it stays where it is on the service and here, whether the user's folder is still where
// the rename took it (it goes up there) or was removed since.
class AnOwnFolderRenamedAway : public MovesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AnOwnFolderRenamedAway, DoesNotTakeTheServicesFolderMadeAtItsOldName) {
  const bool removed_since = GetParam();
  host_->user_make_folder("My Drive/q");
  host_->user_make_folder("My Drive/q/Docs");
  synced_folder("f5", "My Drive/Docs");
  std::vector<LocalEvent> events{LocalRenamed{"My Drive/Docs", "My Drive/q/Docs"}};
  if (removed_since) events.push_back(host_->user_remove("My Drive/q/Docs"));
  batch(events, 0);
  for (const DriveJob& queued : jobs()) EXPECT_NE(queued.node_id, "f5") << job_kind_text(queued.kind);
  if (!removed_since) {
    EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Mkdir, "My Drive/q/Docs")));
  }
  EXPECT_EQ(row("f5").value_or(DriveNode{}).rel, "My Drive/Docs");
  EXPECT_EQ(identity_at("My Drive/Docs"), "t1:f5");
}

INSTANTIATE_TEST_SUITE_P(StillThereOrRemoved, AnOwnFolderRenamedAway, ::testing::Bool());

TEST_F(MovesTest, AFileMadeInAFolderJustBeforeItsRenameGoesUpAtItsNewPlace) {
  LocalEvent made = host_->user_write("My Drive/Plans/new.txt", "new");
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs"));
  batch({made, LocalRenamed{"My Drive/Plans", "My Drive/Docs"}}, 0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1"),
                                             job(JobKind::Upload, "My Drive/Docs/new.txt")));
}

TEST_F(MovesTest, AFileMadeAgainByTheServiceBeforeItsRenameWasPlannedIsNotLeftBehind) {
  ASSERT_TRUE(host_->rename("My Drive/Plans/a.txt", "My Drive/Plans/b.txt"));
  // The feed came first: the row still named the old path, so a change of the file made it there again.
  ASSERT_TRUE(
      host_->create_placeholder("My Drive/Plans/a.txt", PlaceholderRecord{"n2", "t1", 9, 0, false, false}));
  batch({LocalRenamed{"My Drive/Plans/a.txt", "My Drive/Plans/b.txt"}}, 0);
  EXPECT_FALSE(host_->stat("My Drive/Plans/a.txt"));
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Plans/b.txt", "n2")));
  EXPECT_EQ(row("n2")->rel, "My Drive/Plans/b.txt");
}

// The user renamed a file; before its move went up, the feed brought a newer version of it, either before
// the rename was planned (waiting for the folder to be quiet) or after (its move queued).
class ARenamedFileTheServiceChanged : public MovesTest, public ::testing::WithParamInterface<bool> {
 protected:
  ARenamedFileTheServiceChanged() {
    DriveNode n = *row("n2");
    n.size = 3;
    EXPECT_TRUE(drive_store_upsert_node(store(), n));
  }
  // Renames a.txt to b.txt, `edit` writing it before the rename is planned; the feed brings version 4 in
  // between; the move goes up and the feed then reports it.
  void rename_racing_the_feed(const std::function<void()>& edit) {
    engine_.loop.pending_events.push_back(host_->user_rename("My Drive/Plans/a.txt", "My Drive/Plans/b.txt"));
    if (!GetParam()) poll(file_change("UPDATE", "n2", "/Plans/a.txt", 4));
    edit();
    batch({}, 0);
    if (GetParam()) poll(file_change("UPDATE", "n2", "/Plans/a.txt", 4));
    service_.answer(200, R"({"moved":1})");
    pass();
  }
  void after_the_move() { poll(file_change("MOVE", "n2", "/Plans/b.txt", 4)); }
  std::vector<std::string> uploads() {
    std::vector<std::string> sent;
    for (const std::string& call : service_.sent)
      if (call.starts_with("/quorveldb/drive/uploads")) sent.push_back(call);
    return sent;
  }
};

TEST_P(ARenamedFileTheServiceChanged, IsOnlyMovedAndTakesTheNewVersion) {
  rename_racing_the_feed([] {});
  EXPECT_TRUE(jobs().empty());
  after_the_move();
  EXPECT_THAT(uploads(), ::testing::IsEmpty());
  EXPECT_TRUE(transfer_.sent.empty());
  EXPECT_THAT(host_->list_dir("My Drive/Plans").value_or(std::vector<std::string>{}),
              ::testing::UnorderedElementsAre("b.txt"));
  auto meta = host_->stat("My Drive/Plans/b.txt");
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->in_sync);
  EXPECT_EQ(meta->identity, "t1:n2");
  auto stored = row("n2");
  EXPECT_EQ(stored->rel, "My Drive/Plans/b.txt");
  EXPECT_EQ(stored->version, 4);
  EXPECT_EQ(stored->state, NodeState::Synced);
  EXPECT_EQ(meta->mtime_ms, stored->mtime_ms);
  EXPECT_TRUE(jobs().empty());
}

// An edit meets the newer version as a conflict: it goes up against the version it came from.
TEST_P(ARenamedFileTheServiceChanged, EditedMeanwhileIsAConflict) {
  rename_racing_the_feed([this] { host_->user_write("My Drive/Plans/b.txt", "mine", 7000); });
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "My Drive/Plans/b.txt", "n2", 3)));
  service_.answer(409, R"({"error":{"code":"VERSION_CONFLICT","message":"a newer version"}})");
  service_.answer(200,
                  R"({"nodeId":"n2","nodeType":"FILE","path":"/Plans/b.txt","version":4,"sizeBytes":3})");
  pass();
  const std::string kept = "My Drive/Plans/b (conflict this computer 2026-01-01).txt";
  ASSERT_TRUE(host_->item(kept));
  EXPECT_EQ(host_->item(kept)->bytes, "mine");
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, kept)));
  EXPECT_EQ(identity_at("My Drive/Plans/b.txt"), "t1:n2");
  EXPECT_EQ(row("n2")->version, 4);
  EXPECT_THAT(host_->list_dir("My Drive/Plans").value_or(std::vector<std::string>{}),
              ::testing::UnorderedElementsAre("b.txt", kept.substr(15)));
}

INSTANTIATE_TEST_SUITE_P(BeforeOrAfterTheRenameWasPlanned, ARenamedFileTheServiceChanged, ::testing::Bool());

// The records were rebuilt while the user renamed a folder: the server check left it out (its paths were
// busy), so the rename finds no row at its old place.
TEST_F(MovesTest, AFolderRenamedWhileTheRecordsWereRelistedIsMovedNotMadeAgain) {
  ASSERT_TRUE(drive_store_delete_subtree(store(), "My Drive/Plans"));
  host_->user_write("My Drive/Plans/new.txt", "new");
  queue(job(JobKind::Upload, "My Drive/Plans/new.txt"));
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs"));
  batch({LocalRenamed{"My Drive/Plans", "My Drive/Docs"}}, 0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1"),
                                             job(JobKind::Upload, "My Drive/Docs/new.txt")));
  service_.answer(200, R"({"moved":1})");
  service_.answer(200, R"({"results":[]})");  // the new file's upload, not looked at here
  pass();
  EXPECT_THAT(service_.sent[0], ::testing::StartsWith("/quorveldb/drive/move "));
  // The feed's report of the move brings the folder's row and, listed, its file's.
  service_.answer(
      200,
      R"({"changes":[{"op":"MOVE","nodeId":"f1","path":"/Docs","oldPath":"/Plans","name":"Docs","nodeType":"FOLDER"}],"cursor":"c1","hasMore":false})");
  service_.answer(
      200,
      R"({"items":[{"nodeId":"n2","path":"/Docs/a.txt","name":"a.txt","nodeType":"FILE","version":3,"sizeBytes":3}],"hasMore":false})");
  service_.answer(200, R"({"changes":[],"cursor":"e","hasMore":false})");
  service_.answer(200, R"({"changes":[],"cursor":"e","hasMore":false})");
  rt.spawn([this]() -> boost::asio::awaitable<void> { co_await drive_engine_poll_changes(engine_); });
  rt.settle();
  EXPECT_EQ(row("f1").value_or(DriveNode{}).rel, "My Drive/Docs");
  EXPECT_EQ(row("n2").value_or(DriveNode{}).rel, "My Drive/Docs/a.txt");
  EXPECT_EQ(identity_at("My Drive/Docs/a.txt"), "t1:n2");
  EXPECT_FALSE(host_->stat("My Drive/Plans"));
}

// The same for a folder inside it, renamed before the folder above was renamed twice in the same batch: its
// placeholder stands where all three renames took it, and its item moves before the folder above does. Taken
// for gone, it went up as a new folder and its item stayed at the old name on the service.
TEST_F(MovesTest, AFolderRenamedWhileTheRecordsWereRelistedMovesThoughItsFolderWasRenamedTwiceSince) {
  synced_folder("f3", "My Drive/Plans/Old");
  ASSERT_TRUE(drive_store_delete_subtree(store(), "My Drive/Plans"));
  LocalEvent inner = host_->user_rename("My Drive/Plans/Old", "My Drive/Plans/Sub");
  LocalEvent first = host_->user_rename("My Drive/Plans", "My Drive/Docs");
  LocalEvent second = host_->user_rename("My Drive/Docs", "My Drive/q");
  batch({inner, first, second}, 0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Plans/Sub", "f3"),
                                             job(JobKind::Move, "My Drive/q", "f1")));
}

// A file written elsewhere and moved into such a folder before the folder's rename, all planned in one batch
// once the relist is done: the file is no longer where its move put it, and goes up at its new place.
TEST_F(MovesTest, AFileMovedIntoAFolderRenamedWhileTheRecordsWereRelistedGoesUpWhereTheFolderWent) {
  ASSERT_TRUE(drive_store_delete_subtree(store(), "My Drive/Plans"));
  LocalEvent written = host_->user_write("My Drive/new.txt", "new");
  ASSERT_TRUE(host_->rename("My Drive/new.txt", "My Drive/Plans/new.txt"));
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs"));
  batch({written, LocalRenamed{"My Drive/new.txt", "My Drive/Plans/new.txt"},
         LocalRenamed{"My Drive/Plans", "My Drive/Docs"}},
        0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1"),
                                             job(JobKind::Upload, "My Drive/Docs/new.txt")));
}

// The same with a file: only renamed, it keeps its content and no copy is made.
TEST_F(MovesTest, AFileRenamedWhileTheRecordsWereRelistedIsOnlyMoved) {
  dehydrated_file("n5", "My Drive/Plans/c.txt", 10, 1772704800000);
  ASSERT_TRUE(drive_store_delete_node(store(), "t1", "n5"));
  batch({host_->user_rename("My Drive/Plans/c.txt", "My Drive/Plans/d.txt")}, 0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Plans/d.txt", "n5")));
  service_.answer(200, R"({"moved":1})");
  pass();
  poll(
      R"({"op":"MOVE","nodeId":"n5","parentId":"f1","path":"/Plans/d.txt","oldPath":"/Plans/c.txt",)"
      R"("name":"d.txt","nodeType":"FILE","version":3,"sizeBytes":10,"contentUpdatedAt":"2026-03-05T10:00:00Z"})");
  EXPECT_THAT(host_->list_dir("My Drive/Plans").value_or(std::vector<std::string>{}),
              ::testing::UnorderedElementsAre("a.txt", "d.txt"));
  EXPECT_TRUE(host_->stat("My Drive/Plans/d.txt")->in_sync);
  EXPECT_EQ(row("n5").value_or(DriveNode{}).rel, "My Drive/Plans/d.txt");
  EXPECT_TRUE(jobs().empty());
}

// Seen in the simulation: such a file removed before the feed reported its move, in a later batch, while its
// move still waited or after it went up. Its new place has no row and the start-up scan never saw it there:
// the removal took nothing, and the feed's report of the move brought the file back. It goes to the trash.
TEST_F(MovesTest, AFileRenamedWhileTheRecordsWereRelistedAndRemovedBeforeItsRowCameGoesToTheTrash) {
  for (const bool moved_first : {false, true}) {
    SCOPED_TRACE(moved_first);
    const std::string rel = moved_first ? "My Drive/Plans/d.txt" : "My Drive/Plans/e.txt";
    dehydrated_file("n5", "My Drive/Plans/c.txt", 10, 1772704800000);
    ASSERT_TRUE(drive_store_delete_node(store(), "t1", "n5"));
    batch({host_->user_rename("My Drive/Plans/c.txt", rel)}, 0);
    ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, rel, "n5")));
    if (moved_first) {
      service_.answer(200, R"({"moved":1})");
      pass();
    }
    batch({host_->user_remove(rel)}, 20'000);
    std::vector<DriveJob> expected{job(JobKind::Trash, rel, "n5")};
    if (!moved_first) expected.insert(expected.begin(), job(JobKind::Move, rel, "n5"));
    EXPECT_EQ(jobs(), expected);
    poll(fmt::format(
        R"({{"op":"MOVE","nodeId":"n5","parentId":"f1","path":"/{}","oldPath":"/Plans/c.txt",)"
        R"("name":"x","nodeType":"FILE","version":3,"sizeBytes":10,"contentUpdatedAt":"2026-03-05T10:00:00Z"}})",
        rel.substr(9)));
    EXPECT_FALSE(host_->stat(rel)) << "the removed file came back";
    EXPECT_FALSE(row("n5"));
    for (const DriveJob& queued : all()) ASSERT_TRUE(drive_store_delete_job(store(), queued.id));
  }
}

// Seen in the simulation: the same with a folder, removed in the batch that renames another folder onto its
// name. The removal found no row and took the folder at its name for the renamed one: nothing went to the
// trash, and the rename's rows collided with those still below the name (the batch failed), so the removed
// files came back. The removed folder goes to the trash with its file, and the rename follows.
TEST_F(MovesTest, AFolderRenamedWhileTheRecordsWereRelistedAndRemovedAsAnotherTakesItsNameGoesToTheTrash) {
  synced_folder("f3", "My Drive/Docs");
  synced_file("n4", "My Drive/Docs/a.txt");
  ASSERT_TRUE(drive_store_delete_node(store(), "t1", "f1"));
  batch({host_->user_rename("My Drive/Plans", "My Drive/Old")}, 0);
  ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Old", "f1")));
  service_.answer(200, R"({"moved":1})");
  pass();
  batch({host_->user_remove("My Drive/Old"), host_->user_rename("My Drive/Docs", "My Drive/Old")}, 20'000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Old", "f1"),
                                             job(JobKind::Move, "My Drive/Old", "f3")));
  auto taken = drive_store_trash_content(store(), "t1", "f1");
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->contains("n2"));
  EXPECT_FALSE(row("n2"));
  EXPECT_EQ(row("n4").value_or(DriveNode{}).rel, "My Drive/Old/a.txt");
}

// Seen in the simulation, a folder so renamed and removed in a later batch, its file without a row either:
// the rename took what the start-up scan saw in the folder along, so nothing here named the file at the new
// place until the listing that follows the feed's report of the move. The folder's trash took the file for
// one the service put there since and moved it out: the removed file came back. The trash takes the file as
// the scan saw it.
TEST_F(MovesTest, AFolderRenamedWhileTheRecordsWereRelistedAndRemovedBeforeItsRowCameGoesToTheTrash) {
  for (const bool moved_first : {false, true}) {
    SCOPED_TRACE(moved_first);
    const std::string id = moved_first ? "f5" : "f6", from = "My Drive/Old" + id, to = "My Drive/New" + id;
    synced_folder(id, from);
    synced_file("n" + id, from + "/b.txt");
    ASSERT_TRUE(drive_store_delete_subtree(store(), from));
    ScannedPlaceholder file{"t1:n" + id, false, 3, 0, base::sha256_hex("old"), {}};
    file.in_sync = true;
    engine_.loop.scanned = {{from, ScannedPlaceholder{"t1:" + id, true, 0, 0, {}, {}}},
                            {from + "/b.txt", file}};
    batch({host_->user_rename(from, to)}, 0);
    ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, to, id)));
    if (moved_first) {
      service_.answer(200, R"({"moved":1})");
      pass();
    }
    batch({host_->user_remove(to)}, 20'000);
    std::vector<DriveJob> expected{job(JobKind::Trash, to, id)};
    if (!moved_first) expected.insert(expected.begin(), job(JobKind::Move, to, id));
    EXPECT_EQ(jobs(), expected);
    auto taken = drive_store_trash_content(store(), "t1", id);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(taken->contains("n" + id));
    EXPECT_EQ(taken->at("n" + id).sha256, base::sha256_hex("old"));
    poll(fmt::format(
        R"({{"op":"MOVE","nodeId":"{}","path":"/{}","oldPath":"/{}","name":"x","nodeType":"FOLDER"}})", id,
        to.substr(9), from.substr(9)));
    EXPECT_FALSE(host_->stat(to)) << "the removed folder came back";
    EXPECT_FALSE(row(id));
    EXPECT_FALSE(row("n" + id));
    for (const DriveJob& queued : all()) ASSERT_TRUE(drive_store_delete_job(store(), queued.id));
  }
}

// Seen in the simulation: the user made a folder (its notice lost, so it never went up), moved a file into
// it and removed the folder. The removal found no row at the folder's place and took nothing: the file's row
// stayed, naming a place that is gone, and the file stayed on the service. It goes to the trash.
TEST_F(MovesTest, AFileMovedIntoAFolderNeverSentUpGoesWithThatFolderWhenItIsRemoved) {
  host_->user_make_folder("My Drive/New");
  LocalEvent moved = host_->user_rename("My Drive/Plans/a.txt", "My Drive/New/a.txt");
  batch({moved, host_->user_remove("My Drive/New")}, 0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/New/a.txt", "n2"),
                                             job(JobKind::Trash, "My Drive/New/a.txt", "n2", 3)));
  EXPECT_FALSE(row("n2"));
}

// Seen in the simulation: the same, with a known folder moved into the new one and a file moved into that
// folder in turn. The moved folder went to the trash, and the file went with it here only: on the service its
// move had not gone through, and it stayed where it was without a row. It goes to the trash on its own too,
// and so it does when the folder removed is a known one.
TEST_F(MovesTest, AFileMovedIntoAFolderMovedIntoAnotherGoesToTheTrashOnItsOwnWhenThatIsRemoved) {
  for (bool known : {false, true}) {
    SCOPED_TRACE(known);
    if (!host_->stat("My Drive/Plans")) synced_folder("f1", "My Drive/Plans");  // the first case has it
    synced_file("n3", "My Drive/b.txt");
    if (known)
      synced_folder("f3", "My Drive/New");
    else
      host_->user_make_folder("My Drive/New");
    LocalEvent folder_moved = host_->user_rename("My Drive/Plans", "My Drive/New/Plans");
    LocalEvent file_moved = host_->user_rename("My Drive/b.txt", "My Drive/New/Plans/b.txt");
    batch({folder_moved, file_moved, host_->user_remove("My Drive/New")}, 0);
    const std::vector<DriveJob> queued = jobs();
    EXPECT_THAT(queued, ::testing::Contains(job(JobKind::Trash, "My Drive/New/Plans", "f1")));
    EXPECT_THAT(queued, ::testing::Contains(job(JobKind::Trash, "My Drive/New/Plans/b.txt", "n3", 3)));
    EXPECT_FALSE(row("n3"));
    // The folder's trash still counts the file among what the user saw in it.
    auto taken = drive_store_trash_content(store(), "t1", known ? "f3" : "f1");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->contains("n3"));
    for (const DriveJob& j : all()) ASSERT_TRUE(drive_store_delete_job(store(), j.id));
    ASSERT_TRUE(store().db.exec("DELETE FROM node"));
  }
}

// Seen in the simulation: the user moved a file into a folder the service had trashed meanwhile, and removed
// the folder before the move went up. The move found no folder, the folder's trash found nothing of the file,
// and the file stayed where it was on the service without a row. It goes to the trash on its own.
TEST_F(MovesTest, AFileMovedIntoAFolderRemovedBeforeTheMoveWentUpGoesToTheTrashOnItsOwn) {
  synced_folder("f3", "My Drive/Docs");
  batch({host_->user_rename("My Drive/Plans/a.txt", "My Drive/Docs/a.txt")}, 0);
  batch({host_->user_remove("My Drive/Docs")}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs/a.txt", "n2"),
                                             job(JobKind::Trash, "My Drive/Docs", "f3"),
                                             job(JobKind::Trash, "My Drive/Docs/a.txt", "n2", 3)));
  const std::string no_folder = R"({"error":{"code":"NOT_FOUND","message":"no such folder"}})";
  const std::string no_item = R"({"error":{"code":"NOT_FOUND","message":"no such item"}})";
  service_.answer(404, no_folder);  // the move
  service_.answer(200, R"({"nodeId":"n2","path":"/Plans/a.txt","name":"a.txt","nodeType":"FILE"})");
  service_.answer(404, no_item);    // the folder's trash looks at the folder,
  service_.answer(404, no_folder);  // at its place,
  service_.answer(404, no_item);    // and trashes it
  service_.answer(200, R"({"trashed":1})");
  pass();

  EXPECT_TRUE(all().empty());
  ASSERT_EQ(service_.sent.size(), 6u);
  EXPECT_THAT(service_.sent.back(), ::testing::StartsWith("/quorveldb/drive/trash "));
  EXPECT_THAT(service_.sent.back(), ::testing::HasSubstr(R"("nodeIds":["n2"])"));
}

// Seen in the simulation, the same while the records were relisted: the folder had no row, and its trash went
// by what the start-up scan saw there. The moved file's row went with it as the folder's content, and the
// file stayed where it was on the service without a row.
TEST_F(MovesTest, AFileMovedIntoAFolderTheScanSawAndRemovedBeforeTheMoveWentUpGoesToTheTrashOnItsOwn) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/Docs", PlaceholderRecord{"f3", "t1", 0, 0, true, false}));
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/Docs", ScannedPlaceholder{"t1:f3", true, 0, 0, {}, {}}}};
  batch({host_->user_rename("My Drive/Plans/a.txt", "My Drive/Docs/a.txt"), host_->user_remove("My Drive/Docs")},
        0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs/a.txt", "n2"),
                                             job(JobKind::Trash, "My Drive/Docs", "f3"),
                                             job(JobKind::Trash, "My Drive/Docs/a.txt", "n2", 3)));
  EXPECT_FALSE(row("n2"));
}

// Seen in the simulation: while the records were relisted, the user removed a folder holding a file and the
// copy of it kept under a conflict name, which carries the file's identity with the user's own bytes. The
// removal noted the copy's bytes as what the user saw of the item, and the folder's trash took the item for
// one the service changed since, and moved it out: the file the user removed came back.
TEST_F(MovesTest, AFolderRemovedDuringARelistNotesItsFileAsShownInSyncNotAsItsConflictCopy) {
  ASSERT_TRUE(drive_store_delete_node(store(), "t1", "n2"));
  ASSERT_TRUE(drive_store_delete_node(store(), "t1", "f1"));
  engine_.loop.relisting = true;
  ScannedPlaceholder copy{"t1:n2", false, 4, 0, base::sha256_hex("mine"), {}};
  ScannedPlaceholder file{"t1:n2", false, 3, 0, base::sha256_hex("abc"), {}};
  file.in_sync = true;
  engine_.loop.scanned = {{"My Drive/Plans", ScannedPlaceholder{"t1:f1", true, 0, 0, {}, {}}},
                          {"My Drive/Plans/a (conflict this computer 2026-01-01).txt", copy},
                          {"My Drive/Plans/a.txt", file}};
  batch({host_->user_remove("My Drive/Plans")}, 0);

  auto taken = drive_store_trash_content(store(), "t1", "f1");
  ASSERT_TRUE(taken);
  ASSERT_TRUE(taken->contains("n2"));
  EXPECT_EQ(taken->at("n2").sha256, base::sha256_hex("abc"));
}

// Seen in the simulation: while the records were relisted, the user moved a folder the scan saw to the other
// drive and removed it there, then renamed a folder of their own to its old name. A file the service put in
// the moved folder meanwhile was shown here in the user's folder, with a row. The removal took that row as
// what the user saw in the removed folder, and its trash took the file, which the user never removed.
TEST_F(MovesTest, AFolderRenamedToThePlaceOfOneMovedAwayDuringARelistKeepsWhatItShows) {
  ASSERT_TRUE(drive_store_delete_node(store(), "t1", "n2"));
  ASSERT_TRUE(drive_store_delete_node(store(), "t1", "f1"));
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/Plans", ScannedPlaceholder{"t1:f1", true, 0, 0, {}, {}}},
                          {"My Drive/Plans/a.txt", ScannedPlaceholder{"t1:n2", false, 3, 0, {}, {}}}};
  std::vector<LocalEvent> events{host_->user_rename("My Drive/Plans", "Team/Plans"),
                                 host_->user_remove("Team/Plans"), host_->user_make_folder("My Drive/Mine"),
                                 host_->user_rename("My Drive/Mine", "My Drive/Plans")};
  synced_file("n9", "My Drive/Plans/Report.docx");
  batch(events, 0);

  EXPECT_TRUE(row("n9"));
  auto taken = drive_store_trash_content(store(), "t1", "f1");
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->contains("n2"));
  EXPECT_FALSE(taken->contains("n9"));
  for (const DriveJob& queued : jobs()) EXPECT_NE(queued.node_id, std::optional<std::string>("n9"));
}

// Seen in the simulation: while the records were relisted, the folder the scan saw took another item (one the
// service made at its name), and the check left it out when the user moved it to the other drive. The move
// trashes the item the folder shows, not the one the scan saw, long gone: that one's trash found nothing and
// the folder's item stayed on the service with no row.
TEST_F(MovesTest, AFolderMovedToAnotherDriveDuringARelistTrashesTheItemItShowsNow) {
  ASSERT_TRUE(drive_store_delete_subtree(store(), "My Drive/Plans"));
  ASSERT_TRUE(host_->remove("My Drive/Plans/a.txt"));
  ASSERT_TRUE(host_->convert_to_placeholder("My Drive/Plans", PlaceholderRecord{"f9", "t1", 0, 0, true, false}));
  engine_.loop.relisting = true;
  engine_.loop.scanned = {{"My Drive/Plans", ScannedPlaceholder{"t1:f1", true, 0, 0, {}, {}}}};
  batch({host_->user_rename("My Drive/Plans", "Team/Plans")}, 0);
  EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Trash, "My Drive/Plans", "f9")));
  for (const DriveJob& queued : jobs()) EXPECT_NE(queued.node_id, std::optional<std::string>("f1"));
}

// Seen in the simulation: the user moved a file into a folder the service trashed meanwhile, and the feed
// brought the trash before the move went up. The file is not in that folder on the service: it stays in the
// copy of the folder kept here with its row, and its move takes the item there. Taken for the folder's
// content, it went up as a new file and its item stayed where it was without a row.
TEST_F(MovesTest, AFileMovedIntoAFolderTheServiceTrashedGoesIntoTheCopyKeptHere) {
  synced_folder("f3", "My Drive/Docs");
  batch({host_->user_rename("My Drive/Plans/a.txt", "My Drive/Docs/a.txt")}, 0);
  poll(R"({"op":"TRASH","nodeId":"f3","path":"/Docs","name":"Docs","nodeType":"FOLDER"})");
  const std::string kept = "My Drive/Docs (conflict this computer 2026-01-01)";
  EXPECT_EQ(identity_at(kept + "/a.txt"), "t1:n2");
  EXPECT_EQ(row("n2").value_or(DriveNode{}).rel, kept + "/a.txt");
  EXPECT_EQ(row("n2").value_or(DriveNode{}).server_path, "Docs (conflict this computer 2026-01-01)/a.txt");
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs/a.txt", "n2"),
                                             job(JobKind::Mkdir, kept)));

  const std::string no_folder = R"({"error":{"code":"NOT_FOUND","message":"no such folder"}})";
  const std::string made =
      R"j({"folders":[{"nodeId":"f9","path":"/Docs (conflict this computer 2026-01-01)",)j"
      R"j("name":"Docs (conflict this computer 2026-01-01)","nodeType":"FOLDER"}]})j";
  const size_t before = service_.sent.size();
  service_.answer(404, no_folder);  // where the folder was,
  service_.answer(404, no_folder);  // and where the row now is, before the kept copy is up
  service_.answer(200, R"({"nodeId":"n2","path":"/Plans/a.txt","name":"a.txt","nodeType":"FILE"})");
  service_.answer(200, made);
  service_.answer(200, R"({"moved":1})");
  service_.answer(200, made);  // the kept copy's own mkdir
  pass();
  ASSERT_EQ(service_.sent.size(), before + 6);
  EXPECT_THAT(service_.sent[before + 4],
              ::testing::HasSubstr(R"j("destinationPath":"/Docs (conflict this computer 2026-01-01)")j"));
  EXPECT_THAT(service_.sent[before + 4], ::testing::HasSubstr(R"("nodeIds":["n2"])"));
  EXPECT_EQ(row("f9").value_or(DriveNode{}).rel, kept);
  EXPECT_TRUE(all().empty());
}

// Seen in the simulation: the same for a folder the user moved in, the trashed folder kept aside for an edit
// in it. Taken for the copy's own content, the files of the folder moved in went from here as placeholders in
// sync and its move was dropped: its item stayed where it was on the service, and came back at its old
// place. It stays in the copy with its rows, and its move takes its item there.
TEST_F(MovesTest, AFolderMovedIntoAFolderTheServiceTrashedGoesIntoTheCopyKeptHere) {
  synced_folder("f3", "My Drive/Docs");
  synced_folder("f4", "My Drive/Old");
  synced_file("n5", "My Drive/Old/b.txt");
  batch({host_->user_write("My Drive/Docs/new.txt", "mine"), host_->user_rename("My Drive/Old", "My Drive/Docs/Old")},
        0);
  poll(R"({"op":"TRASH","nodeId":"f3","path":"/Docs","name":"Docs","nodeType":"FOLDER"})");
  const std::string kept = "My Drive/Docs (conflict this computer 2026-01-01)";
  EXPECT_TRUE(host_->stat(kept + "/new.txt"));
  EXPECT_EQ(identity_at(kept + "/Old/b.txt"), "t1:n5");
  EXPECT_EQ(row("f4").value_or(DriveNode{}).rel, kept + "/Old");
  EXPECT_EQ(row("n5").value_or(DriveNode{}).rel, kept + "/Old/b.txt");
  EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Move, "My Drive/Docs/Old", "f4")));
}

// Seen in the simulation: as above, with a folder inside the one moved in that the service trashed too, told
// first: it was kept aside, under a conflict name, for a new file in it. Its copy then moved with the outer
// copy, and the making of the inner copy, queued at the name that was gone, made nothing: the new file never
// went up. It follows the copy.
TEST_F(MovesTest, ACopyKeptInsideAFolderMovedIntoOneTheServiceTrashedIsMadeWhereItWent) {
  synced_folder("f3", "My Drive/Docs");
  synced_folder("f4", "My Drive/Old");
  synced_folder("f5", "My Drive/Old/Sub");
  batch({host_->user_write("My Drive/Old/Sub/new.txt", "mine")}, 0);
  batch({host_->user_rename("My Drive/Old", "My Drive/Docs/Old")}, 1000);
  poll(R"({"op":"TRASH","nodeId":"f5","path":"/Old/Sub","name":"Sub","nodeType":"FOLDER"})");
  poll(R"({"op":"TRASH","nodeId":"f3","path":"/Docs","name":"Docs","nodeType":"FOLDER"})");
  const std::string kept = "My Drive/Docs (conflict this computer 2026-01-01)/Old/Sub (conflict this computer 2026-01-01)";
  EXPECT_TRUE(host_->stat(kept + "/new.txt"));
  EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Mkdir, kept)));
}

// The same for a folder moved in with nothing of the user's in it: no edit asks for a copy kept aside, and
// the folder stays under its own name around it, what the service trashed taken away. The move then finds
// no folder there on the service and makes it again. Taken away with the trashed folder, the moved folder
// went from here and its move was dropped: its item stayed where it was on the service.
TEST_F(MovesTest, AFolderMovedIntoAFolderTheServiceTrashedStaysWhereTheUserPutIt) {
  synced_folder("f3", "My Drive/Docs");
  synced_file("n6", "My Drive/Docs/c.txt");
  synced_folder("f4", "My Drive/Old");
  synced_file("n5", "My Drive/Old/b.txt");
  batch({host_->user_rename("My Drive/Old", "My Drive/Docs/Old")}, 0);
  poll(R"({"op":"TRASH","nodeId":"f3","path":"/Docs","name":"Docs","nodeType":"FOLDER"})");
  EXPECT_EQ(identity_at("My Drive/Docs/Old"), "t1:f4");
  EXPECT_EQ(identity_at("My Drive/Docs/Old/b.txt"), "t1:n5");
  EXPECT_FALSE(host_->stat("My Drive/Docs/c.txt"));
  EXPECT_FALSE(row("f3"));
  EXPECT_FALSE(row("n6"));
  EXPECT_EQ(row("f4").value_or(DriveNode{}).rel, "My Drive/Docs/Old");
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs/Old", "f4")));

  const size_t before = service_.sent.size();
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such folder"}})");
  service_.answer(200, R"({"nodeId":"f4","path":"/Old","name":"Old","nodeType":"FOLDER"})");
  service_.answer(200, R"({"folders":[{"nodeId":"f9","path":"/Docs","name":"Docs","nodeType":"FOLDER"}]})");
  service_.answer(200, R"({"moved":1})");
  pass();
  ASSERT_EQ(service_.sent.size(), before + 4);
  EXPECT_THAT(service_.sent[before + 3], ::testing::HasSubstr(R"("destinationPath":"/Docs")"));
  EXPECT_EQ(row("f9").value_or(DriveNode{}).rel, "My Drive/Docs");
  EXPECT_TRUE(all().empty());
}

// Seen in the simulation: the relist waited, the user removed a file, the service then put a new version of
// it and the feed showed it again (with a row), and the user renamed its folder, which had no row yet. The
// removal, still at the old place when it settled, found nothing there and trashed the new version.
TEST_F(MovesTest, AFileTheServiceShowedAgainInAFolderRenamedDuringARelistOutlivesItsEarlierRemoval) {
  ASSERT_TRUE(drive_store_delete_node(store(), "t1", "f1"));
  LocalEvent removed = host_->user_remove("My Drive/Plans/a.txt");
  ASSERT_TRUE(
      host_->create_placeholder("My Drive/Plans/a.txt", PlaceholderRecord{"n2", "t1", 3, 0, false, false}));
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs"));
  batch({removed, LocalRenamed{"My Drive/Plans", "My Drive/Docs"}}, 0);
  expire(20000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1")));
  EXPECT_EQ(row("n2").value_or(DriveNode{}).rel, "My Drive/Docs/a.txt");
}

// Seen in the simulation: the records were rebuilt and the relist waited; the user wrote a file into a
// folder of the service (the notice lost) and renamed the folder, which had no row yet. The folder's item
// moves, and the file goes up at the new place; the service's file beside it is the relist's to match.
TEST_F(MovesTest, AFileWhoseNoticeWasLostGoesUpWhenItsFolderIsRenamedDuringARelist) {
  ASSERT_TRUE(drive_store_delete_node(store(), "t1", "n2"));
  ASSERT_TRUE(drive_store_delete_node(store(), "t1", "f1"));
  host_->user_write("My Drive/Plans/new.txt", "new");
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs"));
  batch({LocalRenamed{"My Drive/Plans", "My Drive/Docs"}}, 0);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1"),
                                             job(JobKind::Upload, "My Drive/Docs/new.txt")));
}

// Seen in the simulation: a placeholder whose data never came here, left without a row by rebuilt records,
// is looked at again (its folder renamed, a pin change). It holds nothing to send up: its item is moved onto
// it, and the move's report brings the row back; an item the service no longer has takes it along.
TEST_F(MovesTest, AFileWithoutItsDataOrRowTakesItsItemBackRatherThanGoingUp) {
  for (const bool on_service : {true, false}) {
    SCOPED_TRACE(on_service);
    const std::string rel = on_service ? "My Drive/Plans/c.txt" : "My Drive/Plans/d.txt";
    dehydrated_file("n5", rel, 10, 1772704800000);
    ASSERT_TRUE(drive_store_delete_node(store(), "t1", "n5"));
    batch({LocalChanged{rel}}, 0);
    ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, rel, "n5")));
    if (on_service) {
      service_.answer(200, R"({"moved":1})");
      pass();
      poll(
          R"({"op":"MOVE","nodeId":"n5","parentId":"f1","path":"/Plans/c.txt","oldPath":"/Plans/c.txt",)"
          R"("name":"c.txt","nodeType":"FILE","version":3,"sizeBytes":10,)"
          R"("contentUpdatedAt":"2026-03-05T10:00:00Z"})");
      EXPECT_EQ(row("n5").value_or(DriveNode{}).rel, rel);
      EXPECT_EQ(identity_at(rel), "t1:n5");
    } else {
      service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");
      service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");
      pass();
      EXPECT_FALSE(row("n5"));
      EXPECT_FALSE(host_->stat(rel));
    }
    EXPECT_TRUE(jobs().empty());
    ASSERT_TRUE(drive_store_delete_node(store(), "t1", "n5"));
  }
}

// Seen in the simulation: rebuilt records left a second placeholder of an item behind (in a folder renamed
// while they were relisted) while the item came back at another place. Without its data it holds nothing the
// user made: sent up as new, its read failed until the upload gave up, and it stayed without a row. It goes.
// A copy holding bytes here is the user's and still goes up as an item of its own.
TEST_F(MovesTest, ASecondPlaceholderOfAnItemShownElsewhereGoesUpOnlyWithBytesHere) {
  dehydrated_file("n5", "My Drive/Plans/c.txt");
  for (const bool bytes_here : {false, true}) {
    SCOPED_TRACE(bytes_here);
    const std::string copy = "My Drive/Plans/copy.txt";
    const PlaceholderRecord record{"n5", "t1", 10, 5000, false, false};
    if (bytes_here) {
      host_->user_write(copy, "0123456789");
      ASSERT_TRUE(host_->convert_to_placeholder(copy, record));
    } else {
      ASSERT_TRUE(host_->create_placeholder(copy, record));
    }
    batch({LocalChanged{copy}}, 0);
    if (bytes_here) {
      EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, copy)));
      EXPECT_TRUE(host_->stat(copy));
    } else {
      EXPECT_TRUE(jobs().empty());
      EXPECT_FALSE(host_->stat(copy));
    }
    EXPECT_EQ(identity_at("My Drive/Plans/c.txt"), "t1:n5");
    EXPECT_EQ(row("n5").value_or(DriveNode{}).rel, "My Drive/Plans/c.txt");
  }
}

// Seen in the simulation: the service put a file into a folder just moved to another drive here, and the
// feed showed it, the folder made again at its old place, before the move was planned. The file went
// nowhere with the folder: it keeps its row there, and the folder's trash does not count it as taken.
TEST_F(MovesTest, AFileTheServicePutIntoAFolderMovedToAnotherDriveStaysOutOfWhatTheMoveTook) {
  ASSERT_TRUE(host_->rename("My Drive/Plans", "Team/Plans"));
  poll(file_change("CREATE", "n9", "/Plans/new.txt", 1));
  ASSERT_EQ(identity_at("My Drive/Plans/new.txt"), "t1:n9");
  batch({LocalRenamed{"My Drive/Plans", "Team/Plans"}}, 0);

  expect_kept_out_of_what_plans_took("n9", "My Drive/Plans/new.txt");
}

// Seen in the simulation: the user removed a folder, and before the removal was planned the feed showed
// the service's move of another file into it, the folder made again around that file. The user never saw
// the file there: it stays out of what the removal took, or the folder's trash sent it to the trash too.
TEST_F(MovesTest, AFileTheServiceMovedIntoAFolderJustRemovedHereStaysOutOfWhatTheRemovalTook) {
  synced_file("n5", "My Drive/x.txt");
  LocalEvent removed = host_->user_remove("My Drive/Plans");
  poll(
      R"({"op":"MOVE","nodeId":"n5","parentId":"f1","path":"/Plans/x.txt","oldPath":"/x.txt","name":"x.txt",)"
      R"("nodeType":"FILE","version":3,"sizeBytes":3})");
  ASSERT_EQ(identity_at("My Drive/Plans/x.txt"), "t1:n5");
  batch({removed}, 0);

  expect_kept_out_of_what_plans_took("n5", "My Drive/Plans/x.txt");
}

// The folder removed here, or moved to another drive (whose copy's trash is the same job); the feed then
// brings, before that trash went up, an old change of the folder and the service's move of a file into it.
class MovesIntoARemovedFolder : public MovesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MovesIntoARemovedFolder, KeepTheItemOutOfItsTrash) {
  synced_file("n5", "My Drive/x.txt");
  std::vector<DriveJob> expected;
  if (GetParam()) {
    ASSERT_TRUE(host_->rename("My Drive/Plans", "Team/Plans"));
    batch({LocalRenamed{"My Drive/Plans", "Team/Plans"}}, 0);
    expected.push_back(job(JobKind::Mkdir, "Team/Plans"));
  } else {
    batch({host_->user_remove("My Drive/Plans")}, 0);
  }
  // The folder's own creation comes first, as the feed's echo of an older change.
  poll(
      R"({"op":"CREATE","nodeId":"f1","path":"/Plans","name":"Plans","nodeType":"FOLDER"},)"
      R"({"op":"MOVE","nodeId":"n5","parentId":"f1","path":"/Plans/x.txt","oldPath":"/x.txt","name":"x.txt",)"
      R"("nodeType":"FILE","version":3,"sizeBytes":3})");
  EXPECT_FALSE(host_->stat("My Drive/Plans"));
  EXPECT_FALSE(row("f1"));
  EXPECT_EQ(identity_at("My Drive/x.txt"), "t1:n5");
  EXPECT_EQ(row("n5")->rel, "My Drive/x.txt");
  expected.push_back(job(JobKind::Move, "My Drive/x.txt", "n5"));
  expected.push_back(job(JobKind::Trash, "My Drive/Plans", "f1"));
  EXPECT_EQ(jobs(), expected);
}

INSTANTIATE_TEST_SUITE_P(RemovedOrMovedToAnotherDrive, MovesIntoARemovedFolder, ::testing::Bool());

// Seen in the simulation: the user moved a file into a folder and removed the folder, whose trash took the
// file. The feed, read after, brought the file's older change at its former place, which showed it there
// again, and then its move into the folder: left out for the folder's sake, the row stayed at the former
// place, naming an item the service holds only in its trash.
TEST_F(MovesTest, AFileTheTrashOfARemovedFolderTookLeavesNoRowElsewhere) {
  synced_file("n5", "My Drive/Plans/x.txt");
  batch({host_->user_remove("My Drive/Plans")}, 0);
  ASSERT_EQ(jobs(), std::vector<DriveJob>{job(JobKind::Trash, "My Drive/Plans", "f1")});
  service_.answer(200, R"({"nodeId":"f1","path":"/Plans","nodeType":"FOLDER"})");
  service_.answer(200, R"({"items":[{"nodeId":"n2","path":"/Plans/a.txt","nodeType":"FILE","version":3},)"
                       R"({"nodeId":"n5","path":"/Plans/x.txt","nodeType":"FILE","version":3}],)"
                       R"("hasMore":false})");
  service_.answer(200, R"({"trashed":1})");
  pass();
  ASSERT_TRUE(jobs().empty());

  poll(
      R"({"op":"UPDATE","nodeId":"n5","path":"/x.txt","name":"x.txt","nodeType":"FILE","version":3,)"
      R"("sizeBytes":3},)"
      R"({"op":"MOVE","nodeId":"n5","parentId":"f1","path":"/Plans/x.txt","oldPath":"/x.txt","name":"x.txt",)"
      R"("nodeType":"FILE","version":3,"sizeBytes":3},)"
      R"({"op":"TRASH","nodeId":"f1","path":"/Plans","name":"Plans","nodeType":"FOLDER"})");
  EXPECT_FALSE(row("n5"));
  EXPECT_FALSE(host_->stat("My Drive/x.txt"));
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(drive_store_trash_content(store(), "t1", "f1")->empty()) << "forgotten once the feed has it";
}

// Seen in the simulation: the user renamed a folder onto the name of one removed here whose trash still
// waited, and the trash first moved out, under the first conflict name, an item the service had put into the
// removed folder. The renamed folder's move, refused for the name, took that same conflict name here: refused
// again on the service, it moved on to a second one, and the moved-out item's row named a place here that
// showed nothing of it.
TEST_F(MovesTest, AFolderSetAsideForANameTakenOnTheServiceLeavesTheNameAQueuedMoveGoesTo) {
  engine_.label = ConflictLabel{"DESK01", "2026-03-05"};
  batch({host_->user_rename("My Drive/Plans", "My Drive/Docs")}, 0);
  ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1")));
  const std::string first = "My Drive/Docs (conflict DESK01 2026-03-05)";
  queue(job(JobKind::Move, first, "x9"));
  service_.answer(409, R"({"error":{"code":"NAME_CONFLICT","message":"the name is taken"}})");
  service_.answer(500, "{}");
  pass();
  const std::string second = "My Drive/Docs (conflict DESK01 2026-03-05 2)";
  EXPECT_FALSE(host_->stat(first));
  EXPECT_TRUE(host_->stat(second));
  EXPECT_EQ(row("f1")->rel, second);
}

TEST_F(MovesTest, ANewFolderAtThePlaceTheServiceMovedAFolderToGoesUpUnderAConflictName) {
  engine_.label = ConflictLabel{"DESK01", "2026-03-05"};
  batch({host_->user_make_folder("My Drive/Docs")}, 0);
  // The service moved Plans to /Docs a moment ago; its mkdir answers that folder.
  service_.answer(200, R"({"folders":[{"nodeId":"f1","path":"/Docs","name":"Docs","nodeType":"FOLDER"}]})");
  pass();
  EXPECT_FALSE(host_->stat("My Drive/Docs"));
  EXPECT_TRUE(host_->stat("My Drive/Docs (conflict DESK01 2026-03-05)"));
  EXPECT_EQ(row("f1")->rel, "My Drive/Plans");
  EXPECT_EQ(drive_store_node_by_rel(store(), "My Drive/Plans/a.txt").value().value_or(DriveNode{}).node_id,
            "n2");
  EXPECT_THAT(jobs(),
              ::testing::ElementsAre(job(JobKind::Mkdir, "My Drive/Docs (conflict DESK01 2026-03-05)")));
}

// The user renamed a folder and made a new one at its old name; the folder's move failed and waits for its
// retry, so the service still has the folder at the old path and answers it to the new one's mkdir. The new
// folder is made once the move is up: taken for the moved folder, it lost its name here or, without a row
// (the records rebuilt), took the moved folder's item and went with its move.
TEST_F(MovesTest, ANewFolderAtTheOldNameOfAFolderWhoseMoveWaitsIsMadeAfterTheMove) {
  engine_.label = ConflictLabel{"DESK01", "2026-03-05"};
  batch({host_->user_rename("My Drive/Plans", "My Drive/Docs"), host_->user_make_folder("My Drive/Plans")}, 0);
  service_.answer(503, R"({"error":{"code":"UNAVAILABLE","message":"busy"}})");
  service_.answer(200, R"({"folders":[{"nodeId":"f1","path":"/Plans","name":"Plans","nodeType":"FOLDER"}]})");
  pass();
  EXPECT_TRUE(host_->stat("My Drive/Plans"));
  EXPECT_FALSE(host_->stat("My Drive/Plans (conflict DESK01 2026-03-05)"));
  EXPECT_NE(identity_at("My Drive/Plans"), "t1:f1");
  EXPECT_EQ(row("f1").value_or(DriveNode{}).rel, "My Drive/Docs");
  std::vector<std::pair<JobKind, std::string>> queued;
  for (const DriveJob& waiting : jobs()) queued.emplace_back(waiting.kind, waiting.rel);
  EXPECT_THAT(queued, ::testing::UnorderedElementsAre(std::pair{JobKind::Move, std::string("My Drive/Docs")},
                                                      std::pair{JobKind::Mkdir, std::string("My Drive/Plans")}));
}

// The records were rebuilt while the engine moved a folder twice; the feed reports both moves in one page.
// The folder has no row, so the first report's place was taken for where the folder is: onto the user's new
// folder of that name, which the second report then carried away onto the moved folder's place here.
TEST_F(MovesTest, AFolderWithoutARowMovedTwiceInOnePageGoesStraightToItsLastPlace) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/Docs", PlaceholderRecord{"f7", "t1", 0, 0, true, false}));
  host_->user_make_folder("My Drive/Archive");
  service_.answer(
      200,
      R"({"changes":[{"op":"MOVE","nodeId":"f7","path":"/Archive","oldPath":"/Old","name":"Archive","nodeType":"FOLDER"},)"
      R"({"op":"MOVE","nodeId":"f7","path":"/Docs","oldPath":"/Archive","name":"Docs","nodeType":"FOLDER"}],)"
      R"("cursor":"c1","hasMore":false})");
  service_.answer(200, R"({"items":[],"hasMore":false})");
  service_.answer(200, R"({"changes":[],"cursor":"e","hasMore":false})");
  service_.answer(200, R"({"changes":[],"cursor":"e","hasMore":false})");
  rt.spawn([this]() -> boost::asio::awaitable<void> { co_await drive_engine_poll_changes(engine_); });
  rt.settle();
  auto archive = host_->stat("My Drive/Archive");
  ASSERT_TRUE(archive);
  EXPECT_FALSE(archive->is_placeholder);
  EXPECT_EQ(identity_at("My Drive/Docs"), "t1:f7");
  for (const auto& item : host_->items()) EXPECT_THAT(item.rel, ::testing::Not(::testing::HasSubstr("(conflict")));
}

TEST_F(MovesTest, AMoveOntoANameTakenOnTheServiceMovesUnderAConflictName) {
  engine_.label = ConflictLabel{"DESK01", "2026-03-05"};
  ASSERT_TRUE(host_->rename("My Drive/Plans/a.txt", "My Drive/Plans/b.txt"));
  batch({LocalRenamed{"My Drive/Plans/a.txt", "My Drive/Plans/b.txt"}}, 0);
  service_.answer(409, R"({"error":{"code":"NAME_CONFLICT","message":"the name is taken"}})");
  pass();
  const std::string kept = "My Drive/Plans/b (conflict DESK01 2026-03-05).txt";
  EXPECT_FALSE(host_->stat("My Drive/Plans/b.txt"));
  EXPECT_EQ(identity_at(kept), "t1:n2");
  EXPECT_EQ(row("n2")->rel, kept);
  EXPECT_EQ(row("n2")->server_path, "Plans/b (conflict DESK01 2026-03-05).txt");
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, kept, "n2")));
}

// Seen in the simulation: a folder renamed here onto a name taken on the service moved under a conflict name
// while the removal of a file in it waited out the save window. Left at the old path, the removal found the
// file's row elsewhere and was dropped: the file stayed on the service, its row naming nothing here.
TEST_F(MovesTest, ARemovalInsideAFolderMovedUnderAConflictNameStillGoesUp) {
  engine_.label = ConflictLabel{"DESK01", "2026-03-05"};
  batch({host_->user_rename("My Drive/Plans", "My Drive/Docs")}, 0);
  batch({host_->user_remove("My Drive/Docs/a.txt")}, 1000);
  ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1")));
  service_.answer(409, R"({"error":{"code":"NAME_CONFLICT","message":"the name is taken"}})");
  pass();
  const std::string kept = "My Drive/Docs (conflict DESK01 2026-03-05)";
  expire(20000);
  EXPECT_FALSE(row("n2"));
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, kept, "f1"),
                                             job(JobKind::Trash, kept + "/a.txt", "n2")));
}

// The records were rebuilt while the move waited, and the relist left the item out: no rows go along, but the
// item here still takes the conflict name and moves under it, instead of failing on the taken name until the
// move is given up and the item stays without a row.
TEST_F(MovesTest, AMoveWithoutARowOntoANameTakenOnTheServiceMovesUnderAConflictNameToo) {
  engine_.label = ConflictLabel{"DESK01", "2026-03-05"};
  ASSERT_TRUE(host_->rename("My Drive/Plans/a.txt", "My Drive/Plans/b.txt"));
  ASSERT_TRUE(drive_store_delete_subtree(store(), "My Drive/Plans"));
  queue(job(JobKind::Move, "My Drive/Plans/b.txt", "n2"));
  service_.answer(409, R"({"error":{"code":"NAME_CONFLICT","message":"the name is taken"}})");
  pass();
  const std::string kept = "My Drive/Plans/b (conflict DESK01 2026-03-05).txt";
  EXPECT_FALSE(host_->stat("My Drive/Plans/b.txt"));
  EXPECT_EQ(identity_at(kept), "t1:n2");
  EXPECT_FALSE(row("n2"));
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, kept, "n2")));
}

// Seen in the simulation: a rename heard twice while the records were relisted queued the same move twice,
// and both were refused for the taken name. The first sets the item aside under a conflict name; the second
// is left to that move, not sent on to a second conflict name the item here never took.
TEST_F(MovesTest, AMoveQueuedTwiceOntoANameTakenOnTheServiceTakesOneConflictName) {
  engine_.label = ConflictLabel{"DESK01", "2026-03-05"};
  ASSERT_TRUE(host_->rename("My Drive/Plans/a.txt", "My Drive/Plans/b.txt"));
  ASSERT_TRUE(drive_store_delete_subtree(store(), "My Drive/Plans"));
  queue(job(JobKind::Move, "My Drive/Plans/b.txt", "n2"));
  queue(job(JobKind::Move, "My Drive/Plans/b.txt", "n2"));
  service_.answer(409, R"({"error":{"code":"NAME_CONFLICT","message":"the name is taken"}})");
  service_.answer(409, R"({"error":{"code":"NAME_CONFLICT","message":"the name is taken"}})");
  pass();
  const std::string kept = "My Drive/Plans/b (conflict DESK01 2026-03-05).txt";
  EXPECT_EQ(identity_at(kept), "t1:n2");
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, kept, "n2")));
}

// Seen in the simulation: a folder rename heard twice queued the folder's move again behind the move of a file
// renamed in it. Sent between the two, the file's move went to the folder's new path, where the service had a
// folder of its own: the file landed in that folder, and the folder here, set aside when its move was refused,
// kept the file with no row. The file's move waits, and follows the folder under its conflict name.
TEST_F(MovesTest, AMoveInsideAFolderWhoseMoveIsQueuedAgainWaitsForThatMove) {
  engine_.label = ConflictLabel{"DESK01", "2026-03-05"};
  ASSERT_TRUE(host_->rename("My Drive/Plans", "My Drive/Docs"));
  ASSERT_TRUE(host_->rename("My Drive/Docs/a.txt", "My Drive/Docs/b.txt"));
  queue(job(JobKind::Move, "My Drive/Docs", "f1"));
  queue(job(JobKind::Move, "My Drive/Docs/b.txt", "n2"));
  queue(job(JobKind::Move, "My Drive/Docs", "f1"));
  service_.answer(409, R"({"error":{"code":"NAME_CONFLICT","message":"the name is taken"}})");
  service_.answer(409, R"({"error":{"code":"NAME_CONFLICT","message":"the name is taken"}})");
  pass();
  const std::string kept = "My Drive/Docs (conflict DESK01 2026-03-05)";
  ASSERT_EQ(service_.sent.size(), 2u);
  for (const std::string& sent : service_.sent) EXPECT_THAT(sent, ::testing::HasSubstr(R"("nodeIds":["f1"])"));
  EXPECT_EQ(identity_at(kept + "/b.txt"), "t1:n2");
  std::vector<std::pair<std::string, std::optional<std::string>>> queued;
  for (const DriveJob& left : jobs()) queued.emplace_back(left.rel, left.node_id);
  EXPECT_THAT(queued, ::testing::ElementsAre(::testing::Pair(kept, "f1"), ::testing::Pair(kept + "/b.txt", "n2")));
}

// A check after the records were rebuilt, when the service moved a folder meanwhile: the listing made the
// folder at its new place; what is left at the old one is tidied, past local work beside it.
TEST_F(MovesTest, TidyingReachesPastLocalWorkToACopyLeftBehind) {
  synced_folder("n26", "My Drive/Docs");
  // Local work keeps a folder of the old place; the folder's item went elsewhere with the service's move.
  ASSERT_TRUE(host_->create_placeholder("My Drive/Old", PlaceholderRecord{"n33", "t1", 0, 0, true, false}));
  host_->user_write("My Drive/Old/mine.txt", "mine");
  ASSERT_TRUE(host_->create_placeholder("My Drive/Old/q", PlaceholderRecord{"n24", "t1", 0, 0, true, false}));
  ASSERT_TRUE(
      host_->create_placeholder("My Drive/Old/q/Docs", PlaceholderRecord{"n26", "t1", 0, 0, true, false}));
  // A job beside a leftover with no row at all.
  host_->user_write("My Drive/Plans/new.txt", "new");
  ASSERT_TRUE(host_->create_placeholder("My Drive/Plans/gone.txt",
                                        PlaceholderRecord{"x9", "t1", 3, 0, false, false}));

  SyncContext context{store(), *host_, ConflictLabel{"DESK01", "2026-03-05"}, testing::test_roots()};
  SyncOutcome outcome;
  ASSERT_TRUE(drive_sync_remove_unmatched(context, "My Drive", {"My Drive/Plans/new.txt"}, outcome));

  EXPECT_FALSE(host_->stat("My Drive/Plans/gone.txt"));
  EXPECT_TRUE(host_->stat("My Drive/Plans/new.txt"));
  EXPECT_TRUE(host_->stat("My Drive/Plans/a.txt"));
  EXPECT_THAT(outcome.kept_copies, ::testing::ElementsAre("My Drive/Old"));
  EXPECT_FALSE(host_->stat("My Drive/Old/q/Docs"));
  // An item with no row anywhere stays, to go up with the kept folder.
  EXPECT_TRUE(host_->stat("My Drive/Old/q"));
  EXPECT_EQ(host_->item("My Drive/Old/mine.txt")->bytes, "mine");
  EXPECT_EQ(identity_at("My Drive/Docs"), "t1:n26");
}

// Seen in the simulation: the user removed a file, then renamed another file onto its name and saved it there
// by replace (or saved it before the rename), all planned in one batch after a start. The removal found a
// file at its path, took it for the removed file saved anew, and planned nothing: the move of the other item
// found the name taken on the service and went under a conflict name with the user's save. The removed
// file's item goes to the trash first, and the other item moves to its place with the save.
TEST_F(MovesTest, ARemovalWhosePathARenameInTheSameBatchGivesAnotherItemGoesUpBeforeTheMove) {
  for (bool saved_after_rename : {true, false}) {
    SCOPED_TRACE(saved_after_rename);
    synced_file("n20", "My Drive/Plans/x.bin");
    synced_file("n24", "My Drive/Plans/readme.txt");
    const std::string saved_at = saved_after_rename ? "My Drive/Plans/x.bin" : "My Drive/Plans/readme.txt";
    std::vector<LocalEvent> events;
    events.push_back(host_->user_remove("My Drive/Plans/x.bin"));
    const auto save_by_replace = [&] {
      events.push_back(host_->user_write("My Drive/Plans/~x.tmp", "saved"));
      ASSERT_TRUE(host_->remove(saved_at));
      events.push_back(host_->user_rename("My Drive/Plans/~x.tmp", saved_at));
    };
    if (!saved_after_rename) save_by_replace();
    events.push_back(host_->user_rename("My Drive/Plans/readme.txt", "My Drive/Plans/x.bin"));
    if (saved_after_rename) save_by_replace();
    batch(events, 1000);
    expire(100000);

    EXPECT_FALSE(row("n20"));
    ASSERT_TRUE(row("n24"));
    EXPECT_EQ(row("n24")->rel, "My Drive/Plans/x.bin");
    const std::vector<DriveJob> planned = jobs();
    ASSERT_FALSE(planned.empty());
    EXPECT_EQ(planned.front(), job(JobKind::Trash, "My Drive/Plans/x.bin", "n20"));
    EXPECT_THAT(planned, ::testing::Contains(job(JobKind::Move, "My Drive/Plans/x.bin", "n24")));
    EXPECT_EQ(host_->read_range("My Drive/Plans/x.bin", 0, 100).value_or(""), "saved");
    ASSERT_TRUE(store().db.exec("DELETE FROM node; DELETE FROM job"));
    host_->user_remove("My Drive/Plans/x.bin");
  }
}

// Seen in the simulation: the service moved a file into a folder the user had removed here, and the user then
// renamed the file's own folder; the folder's trash ran before the rename was planned. The file's row named a
// place that no longer showed anything, and the trash took the file for gone with the removed folder: the
// user's file went to the trash. The trash waits for the rename, and moves the file back out first.
TEST_F(MovesTest, AFolderTrashWaitsForARenameNotYetPlannedOfAnItemTheServiceMovedIntoIt) {
  synced_folder("f3", "My Drive/Docs");
  synced_file("n5", "My Drive/Docs/x.txt");
  batch({host_->user_remove("My Drive/Plans")}, 0);
  ASSERT_EQ(jobs(), std::vector<DriveJob>{job(JobKind::Trash, "My Drive/Plans", "f1")});
  ASSERT_TRUE(host_->rename("My Drive/Docs", "My Drive/Notes"));
  engine_.loop.pending_events.push_back(LocalRenamed{"My Drive/Docs", "My Drive/Notes"});
  const std::string folder = R"({"nodeId":"f1","path":"/Plans","name":"Plans","nodeType":"FOLDER"})";
  const std::string moved_in = R"({"nodeId":"n5","path":"/Plans/x.txt","name":"x.txt","nodeType":"FILE",)"
                               R"("version":3,"sizeBytes":3})";
  service_.answer(200, folder);
  service_.answer(200, R"({"hasMore":false,"items":[)" + moved_in + "]}");
  pass();
  const auto calls = [&](std::string_view call, std::string_view node) {
    return std::ranges::find_if(service_.sent, [&](const std::string& sent) {
      return sent.starts_with(call) && sent.find(node) != std::string::npos;
    });
  };
  EXPECT_EQ(calls("/quorveldb/drive/trash ", "f1"), service_.sent.end());
  ASSERT_TRUE(row("n5"));

  drive_engine_local_batch(engine_, base::now_ms());
  EXPECT_EQ(row("n5")->rel, "My Drive/Notes/x.txt");
  service_.answer(200, R"({"moved":1})");  // the folder's own rename
  pass();
  advance(20'000);
  service_.answer(200, folder);
  service_.answer(200, R"({"hasMore":false,"items":[)" + moved_in + "]}");
  pass();
  service_.answer(200, R"({"moved":1})");  // the file, back out
  service_.answer(200, folder);
  service_.answer(200, R"({"hasMore":false,"items":[]})");
  service_.answer(200, R"({"trashed":1})");
  pass();
  const auto move_back = calls("/quorveldb/drive/move ", R"("nodeIds":["n5"])");
  const auto trash = calls("/quorveldb/drive/trash ", R"("nodeIds":["f1"])");
  ASSERT_NE(move_back, service_.sent.end());
  EXPECT_THAT(*move_back, ::testing::HasSubstr(R"("destinationPath":"/Notes")"));
  ASSERT_NE(trash, service_.sent.end());
  EXPECT_LT(move_back, trash);
  EXPECT_EQ(row("n5").value_or(DriveNode{}).rel, "My Drive/Notes/x.txt");
  EXPECT_TRUE(jobs().empty());
}

// Seen in the simulation: a file's edit (its bytes the service's own, hydrated) was queued inside a folder
// renamed here, whose move then went under a conflict name. The job followed the folder, but the file's row
// still named the folder's old place when the job ran. Looking only where the row said, the job found nothing
// and ended, the row left modified: every later change of the item from the service was then taken for a
// conflicting edit. The job's own path shows the item's placeholder, in sync: the row is in sync again.
TEST_F(MovesTest, AnEditsJobThatFollowedItsFolderAheadOfTheRowFindsTheFileWhereTheJobSays) {
  const std::string kept = "My Drive/Docs (conflict DESK01 2026-03-05)/a.txt";
  host_->user_make_folder("My Drive/Docs (conflict DESK01 2026-03-05)");
  ASSERT_TRUE(host_->rename("My Drive/Plans/a.txt", kept));
  ASSERT_TRUE(host_->convert_to_placeholder(kept, PlaceholderRecord{"n2", "t1", 3, 0, false, false}));
  ASSERT_TRUE(drive_store_set_node_state(store(), "t1", "n2", NodeState::Modified));
  queue(job(JobKind::Upload, kept, "n2", 3));
  pass();
  EXPECT_THAT(service_.sent, ::testing::IsEmpty());
  EXPECT_EQ(row("n2")->state, NodeState::Synced);
  EXPECT_THAT(jobs(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quorvel::drive
