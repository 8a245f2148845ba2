// The polling pass and the server check applying a scripted service's answers to the Drive folder and the
// store.

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "engine_fixture.hpp"
#include "src/drive/engine/node_store.hpp"

namespace quorvel::drive {
namespace {

using nlohmann::json;

class FeedApplyTest : public testing::JobPassFixture {
 protected:
  // One page of t1's feed; the next drive's page does not parse, which ends the pass.
  void poll(json changes) {
    service_.answer(200,
                    json{{"changes", std::move(changes)}, {"cursor", "seq-9"}, {"hasMore", false}}.dump());
    rt.spawn([this]() -> boost::asio::awaitable<void> { co_await drive_engine_poll_changes(engine_); });
    rt.settle();
  }
  // Each case of a table starts from the drives' own folders, with no rows, no jobs and no notes.
  void start_over() {
    for (const auto& item : host_->items())
      if (item.rel.find('/') != std::string::npos) host_->user_remove(item.rel);
    ASSERT_TRUE(store().db.exec("DELETE FROM node; DELETE FROM job; DELETE FROM sent_upload"));
  }
  static json change(std::string op, std::string id, std::string path, std::optional<std::string> parent,
                     bool folder = false) {
    json c{{"op", std::move(op)},
           {"nodeId", std::move(id)},
           {"path", path},
           {"name", path.substr(path.rfind('/') + 1)},
           {"nodeType", folder ? "FOLDER" : "FILE"},
           {"parentId", parent ? json(*parent) : json()},
           {"version", 4},
           {"contentUpdatedAt", "2026-03-05T10:00:00Z"}};
    if (!folder) c["sizeBytes"] = 5;
    return c;
  }
};

// Seen in the simulation: the user removed a folder, its rows went and its trash reached the service; the
// feed then brought the echo of an earlier upload inside it. Applied as a new item, it made the folder again
// as a folder without a row, and the folder's own trash in the feed found no row to take it away.
TEST_F(FeedApplyTest, AStaleChangeInsideAFolderRemovedHereBringsNothingBack) {
  synced_folder("f1", "My Drive/Shared");
  synced_folder("f2", "My Drive/Shared/Docs");
  synced_file("n1", "My Drive/Shared/budget.txt");
  batch({host_->user_remove("My Drive/Shared")}, 1000);
  ASSERT_FALSE(row("f1"));

  poll({change("UPDATE", "n1", "/Shared/budget.txt", "f1"),
        change("CREATE", "n2", "/Shared/Docs/a.txt", "f2"),
        change("TRASH", "f1", "/Shared", std::nullopt, true)});
  EXPECT_FALSE(host_->stat("My Drive/Shared"));
  EXPECT_FALSE(row("n1"));
  EXPECT_FALSE(row("n2"));
}

// Seen in the simulation: the user removed a folder and made a new one of the same name while the old one's
// trash still waited for the service; the feed then brought the echo of an edit sent up from inside the old
// folder. Taken in by its path, the file went into the new folder: the removed file came back, and the
// user's rename of the new folder carried it out of reach of the old folder's trash.
TEST_F(FeedApplyTest, AChangeInsideAFolderRemovedHereStaysOutOfANewFolderOfItsName) {
  synced_folder("f1", "My Drive/Shared");
  synced_file("n1", "My Drive/Shared/b.txt");
  batch({host_->user_remove("My Drive/Shared")}, 1000);
  ASSERT_FALSE(row("f1"));
  host_->user_make_folder("My Drive/Shared");

  poll({change("UPDATE", "n1", "/Shared/b.txt", "f1")});
  EXPECT_FALSE(host_->stat("My Drive/Shared/b.txt"));
  EXPECT_FALSE(row("n1"));
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Shared", "f1")));
}

// Seen in the simulation: the feed brought a new version of a file inside a folder the user had removed a
// moment before, the removal not planned yet. The folder came back as a plain folder, the removal found it
// there and did nothing, and the folder's other files kept rows with nothing behind them.
TEST_F(FeedApplyTest, AChangeInsideAFolderWhoseRemovalWaitsToBePlannedLeavesTheRemovalAsItIs) {
  synced_folder("f1", "My Drive/Shared");
  synced_file("n1", "My Drive/Shared/x.bin");
  synced_file("n2", "My Drive/Shared/y.bin");
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/Shared"));

  poll({change("UPDATE", "n1", "/Shared/x.bin", "f1")});
  EXPECT_FALSE(host_->stat("My Drive/Shared"));
  batch({}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Shared", "f1")));
  EXPECT_FALSE(row("n2"));
}

// Seen in the simulation: the user removed a file and then renamed its folder, neither planned yet, and the
// feed brought a newer version of the file, which stays. Taken at the row's place, it made the old folder
// again (a plain one) with the file in it; the rename then took the row along to the folder's new place, and
// the file made at the old one stayed there without a row.
TEST_F(FeedApplyTest, ANewerVersionOfAFileRemovedInAFolderRenamedSinceComesBackInTheRenamedFolder) {
  synced_folder("f1", "My Drive/Plans");
  synced_file("n1", "My Drive/Plans/x.bin");
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/Plans/x.bin"));
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/Plans", "My Drive/Docs"));

  poll({change("UPDATE", "n1", "/Plans/x.bin", "f1")});
  EXPECT_FALSE(host_->stat("My Drive/Plans"));
  EXPECT_EQ(host_->stat("My Drive/Docs/x.bin").value_or(LocalMeta{}).identity, "t1:n1");
  batch({}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1")));
  EXPECT_EQ(row("n1")->rel, "My Drive/Docs/x.bin");
}

// Seen in the simulation: an upload into a folder the service had trashed made the folder again there, and
// the user removed the folder before the feed told of either. The feed's trash of the old folder dropped the
// rows, and the folder made again came here in its place: the removal found nothing to take to the trash and
// the user's file came back with the folder.
TEST_F(FeedApplyTest, AFolderWhoseRemovalWaitsToBePlannedIsNeitherTakenAwayNorMadeAgainByTheFeed) {
  synced_folder("f1", "My Drive/q");
  synced_file("n1", "My Drive/q/a.txt");
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/q"));

  poll({change("TRASH", "f1", "/q", std::nullopt, true), change("CREATE", "f2", "/q", std::nullopt, true),
        change("UPDATE", "n1", "/q/a.txt", "f2")});
  EXPECT_FALSE(host_->stat("My Drive/q"));
  EXPECT_FALSE(row("f2"));
  batch({}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/q", "f1")));
  auto taken = drive_store_trash_content(store(), "t1", "f1");
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->contains("n1"));
}

// Seen in the simulation: the service trashed a folder while an upload from here went into a folder inside
// it, which the service made again at its path with the folders above it; the look that would have given the
// folders here the new ones failed. The user then saved over the uploaded file. The feed's trash of the old
// folder took the uploaded file's row with it, set the folder aside with the user's save and brought the
// uploaded bytes back from the reports of the folders made again. The folders here stand for the ones made
// again; only what was left in the old ones goes with the trash.
TEST_F(FeedApplyTest, TheTrashOfAFolderMadeAgainByAnUploadTakesOnlyWhatWasLeftInIt) {
  synced_folder("f1", "My Drive/Docs");
  synced_folder("f2", "My Drive/Docs/q");
  synced_file("n1", "My Drive/Docs/x.bin", 4);
  synced_file("n2", "My Drive/Docs/q/b.txt", 4);
  batch({host_->user_write("My Drive/Docs/q/b.txt", "mine")}, 1000);

  json uploaded = change("CREATE", "n2", "/Docs/q/b.txt", "g2");
  uploaded["sha256"] = base::sha256_hex("old");
  poll({change("TRASH", "f1", "/Docs", std::nullopt, true), change("CREATE", "g1", "/Docs", std::nullopt, true),
        change("CREATE", "g2", "/Docs/q", "g1", true), uploaded});
  ASSERT_TRUE(row("g1"));
  EXPECT_EQ(row("g1")->rel, "My Drive/Docs");
  ASSERT_TRUE(row("g2"));
  EXPECT_EQ(row("g2")->rel, "My Drive/Docs/q");
  EXPECT_FALSE(row("f1"));
  EXPECT_FALSE(row("f2"));
  EXPECT_FALSE(row("n1"));
  EXPECT_FALSE(host_->stat("My Drive/Docs/x.bin"));
  ASSERT_TRUE(row("n2"));
  EXPECT_EQ(row("n2")->rel, "My Drive/Docs/q/b.txt");
  ASSERT_TRUE(host_->item("My Drive/Docs/q/b.txt"));
  EXPECT_EQ(host_->item("My Drive/Docs/q/b.txt")->bytes, "mine");
  for (const auto& item : host_->items()) EXPECT_EQ(item.rel.find("conflict"), std::string::npos) << item.rel;
}

// Seen in the simulation: the user removed a folder and, before the removal was planned, the feed brought
// the service's move of a folder inside it to another place. The moved folder was made there empty (its rows
// went with the removed place), and what it holds stayed on the service without a row. It is listed.
TEST_F(FeedApplyTest, AFolderTheServiceMovesOutOfOneRemovedHereComesWithWhatItHolds) {
  synced_folder("f1", "My Drive/Shared");
  synced_folder("f2", "My Drive/Shared/Docs");
  synced_file("n1", "My Drive/Shared/Docs/x.bin");
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/Shared"));
  json moved = change("MOVE", "f2", "/Docs", std::nullopt, true);
  moved["oldPath"] = "/Shared/Docs";
  service_.answer(200,
                  json{{"changes", json::array({moved})}, {"cursor", "seq-9"}, {"hasMore", false}}.dump());
  json listed = json::array({change("CREATE", "n1", "/Docs/x.bin", "f2")});
  service_.answer(200, json{{"items", listed}, {"hasMore", false}}.dump());
  rt.spawn([this]() -> boost::asio::awaitable<void> { co_await drive_engine_poll_changes(engine_); });
  rt.settle();

  ASSERT_TRUE(row("f2"));
  EXPECT_EQ(row("f2")->rel, "My Drive/Docs");
  ASSERT_TRUE(row("n1"));
  EXPECT_EQ(row("n1")->rel, "My Drive/Docs/x.bin");
  EXPECT_TRUE(host_->stat("My Drive/Docs/x.bin"));
  batch({}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Shared", "f1")));
}

// Seen in the simulation: the user renamed a folder and then removed it under its new name, neither planned
// yet, when the feed brought a change of a file in it. Taken at the row's place, it made the old folder
// again with the file in it, which no row named once the rename and the removal were planned.
TEST_F(FeedApplyTest, AChangeInsideAFolderRenamedThenRemovedHereBringsNothingBack) {
  synced_folder("f1", "My Drive/Shared");
  synced_file("n1", "My Drive/Shared/x.bin");
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/Shared", "My Drive/Docs"));
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/Docs"));

  poll({change("UPDATE", "n1", "/Shared/x.bin", "f1")});
  EXPECT_FALSE(host_->stat("My Drive/Shared"));
  batch({}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1"),
                                             job(JobKind::Trash, "My Drive/Docs", "f1")));
  EXPECT_FALSE(row("n1"));
}

// Seen in the simulation: while the records were rebuilt, the user renamed a folder and then a file in it;
// the feed meanwhile brought a newer version of the file. Taken at the row's place, it made the old folder
// again with the newer version in it, and the row took that version while the renamed file still held the
// older one: the renames, once planned, sent those older bytes up over the newer version.
TEST_F(FeedApplyTest, ANewerVersionOfAFileRenamedInAFolderRenamedHereIsLeftToTheRenames) {
  synced_folder("f1", "My Drive/Shared");
  synced_file("n1", "My Drive/Shared/x.bin");
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/Shared", "My Drive/Docs"));
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/Docs/x.bin", "My Drive/Docs/b.txt"));

  poll({change("UPDATE", "n1", "/Shared/x.bin", "f1")});
  EXPECT_FALSE(host_->stat("My Drive/Shared"));
  ASSERT_TRUE(row("n1"));
  EXPECT_EQ(row("n1")->version, 3);
  EXPECT_EQ(row("n1")->rel, "My Drive/Shared/x.bin");
}

// Seen in the simulation: the user renamed a file whose folder the service then moved, and the same page
// brought a newer version of the file at the folder's new place. The rename, followed into the moved folder,
// leaves the version to the feed's report of the move it becomes. Weighed as the rename was before the
// folder moved, the change found no rename of its row and made the file again at its old name; the row took
// the newer version, and the renamed placeholder, none of its data here, went up as an edit until the
// upload gave up.
TEST_F(FeedApplyTest, ANewerVersionOfAFileRenamedInAFolderTheSamePageMovesIsLeftToTheRename) {
  synced_folder("q", "My Drive/q");
  synced_folder("f1", "My Drive/Docs");
  dehydrated_file("n1", "My Drive/Docs/Report.docx");
  engine_.loop.pending_events.push_back(
      host_->user_rename("My Drive/Docs/Report.docx", "My Drive/Docs/notes.md"));

  json moved = change("MOVE", "f1", "/q/Docs", "q", true);
  moved["oldPath"] = "/Docs";
  poll({moved, change("UPDATE", "n1", "/q/Docs/Report.docx", "f1")});
  ASSERT_TRUE(host_->stat("My Drive/q/Docs/notes.md"));
  EXPECT_FALSE(host_->stat("My Drive/q/Docs/Report.docx"));
  ASSERT_TRUE(row("n1"));
  EXPECT_EQ(row("n1")->version, 3);
  batch({}, 1000);
  EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Move, "My Drive/q/Docs/notes.md", "n1")));
  service_.answer(200, R"({"moved":1})");
  pass();
  EXPECT_THAT(jobs(), ::testing::IsEmpty());
  EXPECT_TRUE(host_->stat("My Drive/q/Docs/notes.md")->in_sync);
  EXPECT_EQ(row("n1")->state, NodeState::Synced);
  for (const std::string& call : service_.sent) EXPECT_EQ(call.find("uploads/"), std::string::npos) << call;
}

// The folder's rename alone, here to another drive, renames nothing in it: a move of the service that takes
// the file out of the folder is taken in.
TEST_F(FeedApplyTest, AServiceMoveOutOfAFolderMovedHereToAnotherDriveIsTakenIn) {
  synced_folder("f1", "My Drive/Shared");
  synced_file("n1", "My Drive/Shared/x.bin");
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/Shared", "Team/Shared"));

  json moved = change("MOVE", "n1", "/b.txt", std::nullopt);
  moved["oldPath"] = "/Shared/x.bin";
  poll({moved});
  ASSERT_TRUE(row("n1"));
  EXPECT_EQ(row("n1")->rel, "My Drive/b.txt");
}

// Seen in the simulation: the user moved a folder to another drive and, before the move was planned, the
// feed brought a file the service had put into the folder. Taken in by its path, it made the folder again
// where the user had taken it from; the move's trash then took the file as part of what the user removed,
// and its placeholder stayed behind in that folder with nothing to open.
TEST_F(FeedApplyTest, AFileNewInAFolderMovedToAnotherDriveAMomentAgoDoesNotMakeTheFolderAgain) {
  synced_folder("f1", "My Drive/Shared");
  synced_file("n1", "My Drive/Shared/x.bin");
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/Shared", "Team/Shared"));

  poll({change("CREATE", "n2", "/Shared/a.txt", "f1")});
  EXPECT_FALSE(host_->stat("My Drive/Shared"));
  EXPECT_FALSE(host_->stat("Team/Shared/a.txt"));
  EXPECT_FALSE(row("n2"));
  batch({}, 1000);
  EXPECT_THAT(jobs(), ::testing::Contains(job(JobKind::Trash, "My Drive/Shared", "f1")));
}

// Seen in the simulation: the service moved a file onto the name the user had just given another file here,
// the rename not planned yet. The user's file was set aside as a conflict copy and sent up as a new file,
// and the rename, planned after, moved the service's file away from that name instead, under a second
// conflict name: the user's item and the service's file each ended at a name neither side gave it.
TEST_F(FeedApplyTest, AServiceMoveOntoTheNameOfARenameNotPlannedYetSetsTheRenamedFileAsideWithItsMove) {
  synced_file("n1", "My Drive/b.txt");
  synced_file("n2", "My Drive/A.TXT");
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/b.txt", "My Drive/Report.docx"));

  json moved = change("MOVE", "n2", "/Report.docx", std::nullopt);
  moved["oldPath"] = "/A.TXT";
  poll({moved});
  ASSERT_TRUE(host_->stat("My Drive/Report.docx"));
  EXPECT_EQ(host_->stat("My Drive/Report.docx")->identity, "t1:n2");
  std::optional<std::string> kept;
  for (const auto& item : host_->items())
    if (item.identity == "t1:n1") kept = item.rel;
  ASSERT_TRUE(kept);
  EXPECT_THAT(*kept, ::testing::HasSubstr("conflict"));
  batch({}, 1000);
  // Its rename moves its item there; nothing goes up as a new file.
  const std::vector<DriveJob> queued = jobs();
  EXPECT_THAT(queued, ::testing::Contains(job(JobKind::Move, *kept, "n1")));
  for (const DriveJob& j : queued) EXPECT_EQ(j.node_id, "n1");
}

// Seen in the simulation: the service moved a folder onto a name the user then gave a folder of their own,
// and trashed it; the feed, read late, brought a file put into the moved folder before its trash. Taken in
// by its path, the file went into the user's folder, and the folder's trash, finding the user's folder's row
// at its place, never took it away.
TEST_F(FeedApplyTest, AChangeOfAFolderWhosePlaceAnotherFolderHoldsNowBringsNothingIn) {
  synced_folder("f9", "My Drive/Docs");
  poll({change("CREATE", "n2", "/Docs/a.txt", "f1")});
  poll({change("TRASH", "f1", "/Docs", std::nullopt, true)});
  EXPECT_FALSE(host_->stat("My Drive/Docs/a.txt"));
  EXPECT_FALSE(row("n2"));
  ASSERT_TRUE(row("f9"));
  EXPECT_TRUE(host_->stat("My Drive/Docs"));
}

// Seen in the simulation: the user made a folder, moved it, and removed it a moment later; the feed then
// brought the echo of the folder's creation at its first place, and of the move. Taken in, the first moved
// the folder back there, made again with its rows, the second brought it to where the user removed it, and
// the removal, finding it back, never went up: the file the user wrote in it came back.
TEST_F(FeedApplyTest, TheEchoOfAFolderMadeMovedAndRemovedHereBringsNothingBack) {
  synced_folder("a1", "My Drive/Archive");
  synced_folder("p1", "My Drive/Plans");
  synced_folder("f1", "My Drive/Plans/Archive");
  synced_folder("f2", "My Drive/Plans/Archive/Plans");
  for (const char* id : {"f1", "f2"}) {
    DriveNode folder = *row(id);
    folder.version = 4;
    ASSERT_TRUE(drive_store_upsert_node(store(), folder));
  }
  synced_file("n3", "My Drive/Plans/Archive/Plans/A.TXT", 4);
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/Plans/Archive"));

  poll({change("CREATE", "f1", "/Archive/Plans", "a1", true),
        change("CREATE", "f2", "/Archive/Plans/Plans", "f1", true),
        change("MOVE", "f1", "/Plans/Archive", "p1", true),
        change("CREATE", "n3", "/Plans/Archive/Plans/A.TXT", "f2")});
  EXPECT_FALSE(host_->stat("My Drive/Archive/Plans"));
  EXPECT_FALSE(host_->stat("My Drive/Plans/Archive"));
  batch({}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Plans/Archive", "f1")));
}

// Seen in the simulation: the notice of a folder made here was lost, and an upload into it made it on the
// service, its row taken from that upload (with no version). The user removed the folder before the feed
// brought its creation: taken in, the echo made the folder again here, empty, and the removal went up as
// nothing, the file in it coming back on the service with a row naming nothing here.
TEST_F(FeedApplyTest, TheEchoOfAFolderAnUploadMadeBringsNothingBackOnceItIsRemovedHere) {
  synced_folder("p1", "My Drive/Plans");
  synced_folder("q1", "My Drive/Plans/q");
  ASSERT_FALSE(row("q1")->version);
  synced_file("n1", "My Drive/Plans/q/A.TXT", 1);
  engine_.loop.pending_events.push_back(host_->user_remove("My Drive/Plans/q"));

  poll({change("CREATE", "q1", "/Plans/q", "p1", true), change("CREATE", "n1", "/Plans/q/A.TXT", "q1")});
  EXPECT_FALSE(host_->stat("My Drive/Plans/q"));
  batch({}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Plans/q", "q1")));
  EXPECT_FALSE(row("n1"));
}

// Seen in the simulation: an upload's commit went through while its answer was lost, and the feed brought
// its echo before the job tried again. Taken for someone else's version, the file was set aside as a
// conflicting edit and sent up a second time: the one content was on the service twice. A file here that
// holds other bytes than the service's version is still set aside.
TEST_F(FeedApplyTest, TheEchoOfAnUploadWhoseAnswerWasLostIsTakenInAsTheFileHere) {
  struct Case {
    const char* what;
    const char* op;
    const char* id;
    const char* path;
    const char* service_bytes;
    bool taken_in;
    bool from_other_drive = false;  // the file, moved here from the other drive, still shows its item there
  };
  const Case cases[] = {
      {"an edit, its bytes", "UPDATE", "n1", "/plan.txt", "mine", true},
      {"an edit, other bytes", "UPDATE", "n1", "/plan.txt", "else", false},
      {"an edit the service moved since, its bytes", "MOVE", "n1", "/Report.docx", "mine", true},
      {"a new file, its bytes", "CREATE", "n2", "/b.txt", "mine", true},
      {"a new file, other bytes", "CREATE", "n2", "/b.txt", "else", false},
      {"a file moved in from the other drive, its bytes", "CREATE", "n2", "/b.txt", "mine", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    synced_file("n1", "My Drive/plan.txt");
    const std::string rel = c.op == std::string("CREATE") ? "My Drive/b.txt" : "My Drive/plan.txt";
    batch({host_->user_write(rel, "mine")}, 1000);
    if (c.from_other_drive) {
      ASSERT_TRUE(host_->convert_to_placeholder(rel, PlaceholderRecord{"n9", "t2", 4, 0, false, false}));
      ASSERT_TRUE(drive_store_note_sent(store(), "t1", "b.txt", base::sha256_hex("mine")));
    }

    json echo = change(c.op, c.id, c.path, std::nullopt);
    echo["sha256"] = base::sha256_hex(c.service_bytes);
    echo["sizeBytes"] = 4;
    if (c.op == std::string("MOVE")) echo["oldPath"] = "/plan.txt";
    poll({echo});

    const std::string at = "My Drive" + std::string(c.path);
    auto meta = host_->stat(at);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->identity, std::string("t1:") + c.id);
    std::vector<std::string> kept;
    for (const auto& item : host_->items())
      if (item.rel.find("conflict") != std::string::npos) kept.push_back(item.rel);
    if (!c.taken_in) {
      EXPECT_THAT(kept, ::testing::SizeIs(1));
      continue;
    }
    EXPECT_THAT(kept, ::testing::IsEmpty());
    EXPECT_TRUE(meta->in_sync);
    EXPECT_EQ(host_->read_range(at, 0, 100).value_or(""), "mine");
    ASSERT_TRUE(row(c.id));
    EXPECT_EQ(row(c.id)->state, NodeState::Synced);
    EXPECT_EQ(row(c.id)->version, 4);
    // The job that would send the bytes again finds nothing to send.
    const std::size_t asked = service_.sent.size();
    pass();
    EXPECT_EQ(service_.sent.size(), asked);
    EXPECT_THAT(jobs(), ::testing::IsEmpty());
  }
}

// Seen in the simulation: an edit's commit went through while its answer was lost, and the user saved the file
// again before the feed told. The feed's report of the version holding the bytes sent from here was taken for
// someone else's edit: the new save was kept aside as a conflicting copy and the bytes it replaced came back
// at the file's name. The version is this computer's own: the row takes it, and the new save goes up onto it.
// A version holding bytes this computer did not send is someone else's edit, and the save is kept aside.
TEST_F(FeedApplyTest, TheFeedsReportOfAnEditsUnansweredCommitLetsTheNextSaveGoUpOntoIt) {
  for (bool noted : {true, false}) {
    SCOPED_TRACE(noted);
    start_over();
    synced_file("n1", "My Drive/plan.txt");
    batch({host_->user_write("My Drive/plan.txt", "mine")}, 1000);
    if (noted) {
      ASSERT_TRUE(drive_store_note_sent(store(), "t1", "plan.txt", base::sha256_hex("mine")));
    }
    batch({host_->user_write("My Drive/plan.txt", "newer")}, 2000);

    json update = change("UPDATE", "n1", "/plan.txt", std::nullopt);
    update["sha256"] = base::sha256_hex("mine");
    update["sizeBytes"] = 4;
    poll({update});

    std::vector<std::string> kept;
    for (const auto& item : host_->items())
      if (item.rel.find("conflict") != std::string::npos) kept.push_back(item.rel);
    EXPECT_THAT(kept, ::testing::SizeIs(noted ? 0 : 1));
    if (!noted) continue;
    EXPECT_EQ(host_->read_range("My Drive/plan.txt", 0, 100).value_or(""), "newer");
    ASSERT_TRUE(row("n1"));
    EXPECT_EQ(row("n1")->version, 4);
    EXPECT_NE(row("n1")->state, NodeState::Synced);
    auto queued = jobs();
    ASSERT_THAT(queued, ::testing::SizeIs(1));
    EXPECT_EQ(queued[0].expected_version, 4);
  }
}

// Seen in the simulation: an upload's commit went through while its answer was lost, and the service trashed
// the file before the feed told; its report of the upload, on the same page as the trash, is left out. The
// trash set the file aside as a conflicting edit, or found no row for it and left it to go up again: the
// trashed content came back. A file holding the trashed bytes goes with the trash; other bytes, and a file
// without a row that this computer did not send there, are the user's. So for a file moved here from another
// drive and edited, which still carries the other drive's item (seen in the simulation: kept, it went up again).
TEST_F(FeedApplyTest, AFileHoldingTheBytesTheServiceTrashedGoesWithTheTrash) {
  struct Case {
    const char* what;
    bool new_file;
    bool noted;  // a new file's upload went unanswered
    const char* trashed_bytes;
    bool gone;
    bool moved_in = false;  // the new file is another drive's placeholder, moved here and edited
  };
  const Case cases[] = {
      {"an edit, its bytes", false, false, "mine", true},
      {"an edit, other bytes", false, false, "else", false},
      {"a new file sent from here, its bytes", true, true, "mine", true},
      {"a new file sent from here, other bytes", true, true, "else", false},
      {"a new file not sent from here", true, false, "mine", false},
      {"a file moved in and sent from here, its bytes", true, true, "mine", true, true},
      {"a file moved in, not sent from here", true, false, "mine", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    synced_file("n1", "My Drive/plan.txt");
    const std::string rel = c.new_file ? "My Drive/b.txt" : "My Drive/plan.txt";
    const char* id = c.new_file ? "n2" : "n1";
    if (c.moved_in) {
      ASSERT_TRUE(host_->create_placeholder(rel, PlaceholderRecord{"n5", "t2", 3, 0, false, false}));
      host_->user_write(rel, "mine");
      ASSERT_EQ(host_->stat(rel)->identity, "t2:n5");
    } else {
      batch({host_->user_write(rel, "mine")}, 1000);
    }
    if (c.noted) {
      ASSERT_TRUE(drive_store_note_sent(store(), "t1", "b.txt", base::sha256_hex("mine")));
    }

    json put = change(c.new_file ? "CREATE" : "UPDATE", id, "/" + rel.substr(rel.find('/') + 1), std::nullopt);
    put["sha256"] = base::sha256_hex("mine");
    put["sizeBytes"] = 4;
    json trash = put;
    trash["op"] = "TRASH";
    trash["sha256"] = base::sha256_hex(c.trashed_bytes);
    poll({put, trash});

    std::vector<std::string> holding;
    for (const auto& item : host_->items())
      if (!item.is_dir && item.bytes == "mine") holding.push_back(item.rel);
    EXPECT_THAT(holding, ::testing::SizeIs(c.gone ? 0 : 1));
    EXPECT_FALSE(row(id));
  }
}

// Seen in the simulation: the service moved an item and trashed it while the user renamed its file here onto
// the item's new name. The move found the item gone and the file went up anew, its commit unanswered; the
// feed's trash of the item, at the new name with the file's bytes, then took the file away as though that
// commit had made the item. The file was that item's own placeholder before it went up: the item is older
// than the upload, and the file is the user's to keep. A new file holding the bytes is taken away as before.
TEST_F(FeedApplyTest, TheTrashOfTheItemAFileWasAPlaceholderOfBeforeItWentUpAnewLeavesTheFile) {
  for (const char* was : {"n2", "n7", ""}) {
    SCOPED_TRACE(was);
    start_over();
    if (*was) {
      ASSERT_TRUE(host_->create_placeholder("My Drive/b.txt", PlaceholderRecord{was, "t1", 4, 0, false, false}));
      host_->user_write("My Drive/b.txt", "mine");
    } else {
      batch({host_->user_write("My Drive/b.txt", "mine")}, 1000);
    }
    ASSERT_TRUE(drive_store_note_sent(store(), "t1", "b.txt", base::sha256_hex("mine")));

    json trash = change("TRASH", "n2", "/b.txt", std::nullopt);
    trash["sha256"] = base::sha256_hex("mine");
    trash["sizeBytes"] = 4;
    poll({trash});

    const bool own_item = std::string(was) == "n2";
    ASSERT_EQ(host_->stat("My Drive/b.txt").has_value(), own_item);
    if (own_item) {
      EXPECT_EQ(host_->read_range("My Drive/b.txt", 0, 100).value_or(""), "mine");
    }
    EXPECT_FALSE(row("n2"));
  }
}

// Seen in the simulation: a new file's commit went through while its answer was lost, and the service renamed
// the new item before the feed told; its report of the upload, on the same page as the move, is left out. With
// no row, the move brought the item here as new, beside the file it went up from, which went up once more: the
// one content twice. The file is taken in at the place it went up from, and the move takes it along. A file
// this computer did not send there is the user's.
TEST_F(FeedApplyTest, AFileTheServiceMovedBeforeTheFeedToldOfItsUploadMovesAlong) {
  for (bool noted : {true, false}) {
    SCOPED_TRACE(noted);
    start_over();
    batch({host_->user_write("My Drive/b.txt", "mine")}, 1000);
    if (noted) {
      ASSERT_TRUE(drive_store_note_sent(store(), "t1", "b.txt", base::sha256_hex("mine")));
    }

    json put = change("CREATE", "n2", "/b.txt", std::nullopt);
    put["sha256"] = base::sha256_hex("mine");
    put["sizeBytes"] = 4;
    json move = change("MOVE", "n2", "/x.bin", std::nullopt);
    move["oldPath"] = "/b.txt";
    move["sha256"] = base::sha256_hex("mine");
    move["sizeBytes"] = 4;
    poll({put, move});

    EXPECT_EQ(host_->stat("My Drive/b.txt").has_value(), !noted);
    ASSERT_TRUE(row("n2"));
    EXPECT_EQ(row("n2")->rel, "My Drive/x.bin");
    auto moved = host_->item("My Drive/x.bin");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->bytes == "mine", noted);
  }
}

// Seen in the simulation: the service trashed a folder, and a file this computer sent into it afterwards made
// the folder again on the service, the commit's answer lost. One feed page brought the trash and then the
// file's creation in the folder made again. The trash took the file's in-sync placeholder away with its
// folder; its creation, finding nothing at its place, was taken for a removal by the user and trashed the
// user's file on the service.
TEST_F(FeedApplyTest, AFileTakenAwayWithAFolderTheServiceTrashedComesBackWhenTheFeedMakesItAgain) {
  synced_folder("f1", "My Drive/Shared");
  synced_file("n1", "My Drive/Shared/budget.txt");
  ASSERT_TRUE(drive_store_note_sent(store(), "t1", "Shared/budget.txt", base::sha256_hex("old")));

  json file = change("CREATE", "n2", "/Shared/budget.txt", "f2");
  file["sha256"] = base::sha256_hex("old");
  file["sizeBytes"] = 3;
  poll({change("TRASH", "f1", "/Shared", std::nullopt, true),
        change("CREATE", "f2", "/Shared", std::nullopt, true), file});

  auto meta = host_->stat("My Drive/Shared/budget.txt");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->identity, "t1:n2");
  EXPECT_TRUE(row("n2"));
  EXPECT_THAT(jobs(), ::testing::IsEmpty());
}

// Seen in the simulation: an edit's commit went through while its answer was lost, then the service trashed
// the item. The retry, refused for the item, sent the file up as a new item: the trashed content came back.
// The job waits for the feed, whose trash takes the file; a feed that tells nothing lets the edit go up.
TEST_F(FeedApplyTest, AnEditRefusedAfterAnUnansweredCommitWaitsForTheFeed) {
  for (bool trashed : {true, false}) {
    SCOPED_TRACE(trashed);
    start_over();
    engine_.loop = {};
    engine_.loop.roots_loaded = true;
    synced_file("n1", "My Drive/plan.txt");
    batch({host_->user_write("My Drive/plan.txt", "mine")}, 1000);
    service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
    service_.fail("offline");  // the commit
    pass();
    const std::string gone = R"({"error":{"code":"NOT_FOUND","message":"no such item"}})";
    advance(60'000);
    service_.answer(200, R"({"uploads":[{"error":{"code":"NOT_FOUND","message":"no such item"}}]})");
    service_.answer(404, gone);  // the item, asked for
    pass();
    advance(60'000);
    const std::size_t asked = service_.sent.size();
    pass();
    EXPECT_EQ(service_.sent.size(), asked) << "tried again before the feed was read";
    ASSERT_THAT(all(), ::testing::SizeIs(1));
    ASSERT_TRUE(row("n1"));
    EXPECT_EQ(row("n1")->state, NodeState::Modified);

    json changes = json::array();
    if (trashed) {
      json put = change("UPDATE", "n1", "/plan.txt", std::nullopt);
      put["sha256"] = base::sha256_hex("mine");
      put["sizeBytes"] = 4;
      json trash = put;
      trash["op"] = "TRASH";
      changes = {put, trash};
    }
    poll(changes);
    advance(60'000);
    if (!trashed) {
      service_.answer(200, R"({"uploads":[{"error":{"code":"NOT_FOUND","message":"no such item"}}]})");
      service_.answer(404, gone);
    }
    pass();
    EXPECT_EQ(host_->stat("My Drive/plan.txt").has_value(), !trashed);
    EXPECT_FALSE(row("n1"));
    EXPECT_EQ(jobs().size(), trashed ? 0u : 1u);  // the edit, as a new file
  }
}

// Seen in the simulation: as above, with a stop and a start between the unanswered commit and the retry. The
// start forgot the commit; only the note of the bytes sent to the file's path tells of it, and the retry,
// refused for the item, sent the file up as a new item before the feed's trash came. The retry waits for the
// first read of the feed after the start.
TEST_F(FeedApplyTest, AnEditRefusedAfterAStartWaitsForTheFeedWhenItsBytesWentUnanswered) {
  synced_file("n1", "My Drive/plan.txt");
  batch({host_->user_write("My Drive/plan.txt", "mine")}, 1000);
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.fail("offline");  // the commit
  pass();
  engine_.loop = {};  // a stop and a start
  engine_.loop.roots_loaded = true;
  advance(60'000);
  service_.answer(200, R"({"uploads":[{"error":{"code":"NOT_FOUND","message":"no such item"}}]})");
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");  // the item, asked for
  pass();
  advance(60'000);
  const std::size_t asked = service_.sent.size();
  pass();
  EXPECT_EQ(service_.sent.size(), asked) << "tried again before the feed was read";
  ASSERT_TRUE(row("n1"));

  json put = change("UPDATE", "n1", "/plan.txt", std::nullopt);
  put["sha256"] = base::sha256_hex("mine");
  put["sizeBytes"] = 4;
  json trash = put;
  trash["op"] = "TRASH";
  poll({put, trash});
  advance(60'000);
  pass();
  EXPECT_FALSE(host_->stat("My Drive/plan.txt"));
  EXPECT_FALSE(row("n1"));
  EXPECT_THAT(jobs(), ::testing::IsEmpty());
}

// Seen in the simulation: a new file's commit went through while its answer was lost; the next try found the
// name taken, and could not list the folder to see by what; then the service trashed the new item (or its
// folder). The try after that found the name free and made the item again: the content the service trashed
// came back. Once its create is accepted, that try sends nothing and waits for the feed, which takes the file
// away with the trash, or tells nothing and lets it go up. So with a stop and a start between the try that
// found the name taken and the one that finds it free: the start forgot what the try had found. So too when a
// notice of the file queued its upload again after the lost commit: the new job knew nothing of the commit.
TEST_F(FeedApplyTest, ANewFileWhoseUnansweredCommitMayHaveTakenItsNameWaitsForTheFeedWhenTheNameIsFree) {
  const std::string upload = R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})";
  struct Case {
    bool went_through;
    bool restarted;
    bool queued_again;
  };
  for (auto [went_through, restarted, queued_again] : {Case{true, false, false},
                                                       {false, false, false},
                                                       {true, true, false},
                                                       {false, true, false},
                                                       {true, false, true},
                                                       {false, false, true}}) {
    SCOPED_TRACE(::testing::Message() << "went through " << went_through << ", restarted " << restarted
                                      << ", queued again " << queued_again);
    start_over();
    engine_.loop = {};
    engine_.loop.roots_loaded = true;
    transfer_.sent.clear();
    batch({host_->user_write("My Drive/new.txt", "mine")}, 1000);
    service_.answer(200, upload);
    service_.fail("offline");  // the commit
    pass();
    if (queued_again) batch({host_->user_write("My Drive/new.txt", "mine")}, 2000);
    advance(60'000);
    service_.answer(200, R"({"uploads":[{"error":{"code":"NAME_CONFLICT","message":"taken"}}]})");
    service_.fail("offline");  // the folder's listing
    pass();
    ASSERT_THAT(transfer_.sent, ::testing::SizeIs(1));
    if (restarted) {
      engine_.loop = {};
      engine_.loop.roots_loaded = true;
    }
    advance(60'000);
    service_.answer(200, upload);  // the name is free
    pass();
    advance(60'000);
    pass();
    EXPECT_THAT(transfer_.sent, ::testing::SizeIs(1)) << "sent again before the feed was read";
    ASSERT_THAT(jobs(), ::testing::SizeIs(1));

    json changes = json::array();
    if (went_through) {
      json put = change("CREATE", "n2", "/new.txt", std::nullopt);
      put["sha256"] = base::sha256_hex("mine");
      put["sizeBytes"] = 4;
      json trash = put;
      trash["op"] = "TRASH";
      changes = {put, trash};
    }
    poll(changes);
    advance(60'000);
    if (!went_through) {
      json made = change("CREATE", "n3", "/new.txt", std::nullopt);
      made["sha256"] = base::sha256_hex("mine");
      made["sizeBytes"] = 4;
      service_.answer(200, upload);
      service_.answer(200, json{{"results", {{{"node", made}}}}}.dump());
    }
    pass();
    EXPECT_EQ(host_->stat("My Drive/new.txt").has_value(), !went_through);
    EXPECT_FALSE(row("n2"));
    EXPECT_EQ(row("n3").has_value(), !went_through);
    EXPECT_THAT(jobs(), ::testing::IsEmpty());
  }
}

// What a try found at the name holds until the drive's feed is read: a start after that read lets the retry
// go up at once.
TEST_F(FeedApplyTest, ANameFoundTakenIsForgottenOnceTheFeedIsRead) {
  const std::string upload = R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})";
  batch({host_->user_write("My Drive/new.txt", "mine")}, 1000);
  service_.answer(200, upload);
  service_.fail("offline");  // the commit
  pass();
  advance(60'000);
  service_.answer(200, R"({"uploads":[{"error":{"code":"NAME_CONFLICT","message":"taken"}}]})");
  service_.fail("offline");  // the folder's listing
  pass();
  poll(json::array());
  engine_.loop = {};  // a stop and a start
  engine_.loop.roots_loaded = true;
  advance(60'000);
  json made = change("CREATE", "n3", "/new.txt", std::nullopt);
  made["sha256"] = base::sha256_hex("mine");
  made["sizeBytes"] = 4;
  service_.answer(200, upload);
  service_.answer(200, json{{"results", {{{"node", made}}}}}.dump());
  pass();
  EXPECT_THAT(transfer_.sent, ::testing::SizeIs(2));
  EXPECT_TRUE(row("n3"));
  EXPECT_THAT(jobs(), ::testing::IsEmpty());
}

// Seen in the simulation: a new file's commit went through while its answer was lost; the service then
// trashed the file's folder, and an upload from here into that folder made it again before the feed told of
// either. The page's report of the file's item names the old folder, and with no row it was left out (the
// folder here is the new one): the file went up once more into the new folder, and the content the service
// trashed came back. The file is taken in as the item and goes with the old folder; a file of those bytes
// this computer never sent there is the user's, and stays.
TEST_F(FeedApplyTest, ANewFileThatWentUpIntoAFolderTrashedAndMadeAgainSinceGoesWithTheTrash) {
  for (bool sent : {true, false}) {
    SCOPED_TRACE(sent);
    start_over();
    synced_folder("f2", "My Drive/Docs");
    batch({host_->user_write("My Drive/Docs/new.txt", "mine")}, 1000);
    if (sent) {
      ASSERT_TRUE(drive_store_note_sent(store(), "t1", "Docs/new.txt", base::sha256_hex("mine")));
    }

    json put = change("CREATE", "n2", "/Docs/new.txt", "f1");
    put["sha256"] = base::sha256_hex("mine");
    put["sizeBytes"] = 4;
    poll({put, change("TRASH", "f1", "/Docs", std::nullopt, true)});
    EXPECT_EQ(host_->stat("My Drive/Docs/new.txt").has_value(), !sent);
    EXPECT_FALSE(row("n2"));
    EXPECT_TRUE(row("f2"));
    EXPECT_TRUE(host_->stat("My Drive/Docs"));
    if (sent) {
      pass();
      EXPECT_THAT(jobs(), ::testing::IsEmpty());
      EXPECT_THAT(transfer_.sent, ::testing::IsEmpty());
    }
  }
}

// Seen in the simulation: as above, but the user renamed the edited file's folder before the retry, which
// went on as a job of its own. It took the item's refusal for the service's removal of an item the edit never
// reached, and sent the edit up as a new file: the content the service trashed came back.
TEST_F(FeedApplyTest, AnEditRefusedAfterAnUnansweredCommitWaitsForTheFeedAfterARename) {
  synced_folder("f1", "My Drive/Plans");
  synced_file("n1", "My Drive/Plans/plan.txt");
  batch({host_->user_write("My Drive/Plans/plan.txt", "mine")}, 1000);
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.fail("offline");  // the commit
  pass();
  advance(60'000);
  batch({host_->user_rename("My Drive/Plans", "My Drive/Docs")}, 1000);
  service_.answer(200, R"({"moved":1})");
  service_.answer(200, R"({"uploads":[{"error":{"code":"NOT_FOUND","message":"no such item"}}]})");
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");  // the item, asked for
  pass();
  advance(60'000);
  const std::size_t asked = service_.sent.size();
  pass();
  EXPECT_EQ(service_.sent.size(), asked) << "tried again before the feed was read";
  ASSERT_TRUE(row("n1"));
  EXPECT_EQ(row("n1")->rel, "My Drive/Docs/plan.txt");
  EXPECT_EQ(row("n1")->state, NodeState::Modified);
}

// Seen in the simulation: a new file's commit went through while its answer was lost, and the user renamed
// the file before the feed told. Sent up as new from the new name, the file stood twice on the service, and
// the service's later edit of the earlier item came back here as a second file at the old name. The upload
// waits for the feed, whose report of the earlier item gives the file that item, which then moves to the new
// name; a feed that tells nothing of it lets the file go up as new.
TEST_F(FeedApplyTest, ANewFileRenamedAfterAnUnansweredCommitWaitsForTheFeedToFindItsItem) {
  for (bool landed : {true, false}) {
    SCOPED_TRACE(landed);
    start_over();
    engine_.loop = {};
    engine_.loop.roots_loaded = true;
    batch({host_->user_write("My Drive/b.txt", "mine")}, 1000);
    service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
    service_.fail("offline");  // the commit
    pass();
    advance(60'000);
    batch({host_->user_rename("My Drive/b.txt", "My Drive/c.txt")}, 1000);
    const std::size_t asked = service_.sent.size();
    pass();
    EXPECT_EQ(service_.sent.size(), asked) << "sent up as new before the feed was read";

    json changes = json::array();
    if (landed) {
      json made = change("CREATE", "n2", "/b.txt", std::nullopt);
      made["sha256"] = base::sha256_hex("mine");
      made["sizeBytes"] = 4;
      json edited = made;
      edited["op"] = "UPDATE";
      edited["version"] = 5;
      edited["sha256"] = base::sha256_hex("their edit");
      edited["sizeBytes"] = 10;
      changes = {made, edited};
    }
    poll(changes);
    advance(60'000);
    if (!landed) {
      service_.answer(503, "");
      pass();
      EXPECT_THAT(service_.sent.back(), ::testing::HasSubstr("c.txt"));
      EXPECT_FALSE(row("n2"));
      continue;
    }
    EXPECT_FALSE(host_->stat("My Drive/b.txt"));
    ASSERT_TRUE(row("n2"));
    EXPECT_EQ(row("n2")->rel, "My Drive/c.txt");
    EXPECT_EQ(host_->stat("My Drive/c.txt")->identity, "t1:n2");
    const std::size_t polled = service_.sent.size();
    service_.answer(200, R"({"moved":1})");
    pass();
    ASSERT_THAT(service_.sent, ::testing::SizeIs(polled + 1));
    EXPECT_THAT(service_.sent.back(), ::testing::StartsWith("/quorveldb/drive/move "));
    EXPECT_THAT(service_.sent.back(), ::testing::HasSubstr("c.txt"));
    EXPECT_THAT(jobs(), ::testing::IsEmpty());
  }
}

// Seen in the simulation: the row took the engine's own upload from its answer, the user saved the file again,
// and the feed, read late, brought changes of the item from before that upload. Taken as someone else's
// content, they set the user's save aside as a conflict copy and brought the older bytes back in its place.
// Their place is still followed. The same holds while the save's notice still waits for its batch (a save by
// replace waits out its window), the row still in sync.

// Seen in the simulation: the row took the engine's own upload from its answer (or a listing took the newest
// version), the user saved the file again, and the feed, read late, brought changes of the item from before
// that version. Taken as someone else's content, they set the user's save aside as a conflict copy and
// brought the older bytes back in its place, whether or not the save had been planned yet. The place comes
// with the change that made the version here.
TEST_F(FeedApplyTest, ChangesOlderThanTheVersionHereLeaveTheUsersSaveInPlace) {
  struct Case {
    const char* what;
    const char* op;
    const char* path;
    const char* at;
    bool planned;
  };
  const Case cases[] = {
      {"an older version at its place", "UPDATE", "/plan.txt", "My Drive/plan.txt", true},
      {"an older version moved", "MOVE", "/Docs/plan.txt", "My Drive/Docs/plan.txt", true},
      {"an older version, the save not planned yet", "UPDATE", "/plan.txt", "My Drive/plan.txt", false},
      {"an older version moved, the save not planned yet", "MOVE", "/Docs/plan.txt", "My Drive/Docs/plan.txt",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_over();
    synced_folder("d1", "My Drive/Docs");
    synced_file("n1", "My Drive/plan.txt", 5);
    LocalEvent saved = host_->user_write("My Drive/plan.txt", "mine");
    if (c.planned) batch({saved}, 1000);

    const std::optional<std::string> parent =
        c.op == std::string("MOVE") ? std::optional<std::string>("d1") : std::nullopt;
    json older = change(c.op, "n1", c.path, parent);
    older["sha256"] = base::sha256_hex("first");
    if (c.op == std::string("MOVE")) older["oldPath"] = "/plan.txt";
    json current = change("UPDATE", "n1", c.path, parent);
    current["version"] = 5;
    current["sha256"] = base::sha256_hex("old");
    current["sizeBytes"] = 3;
    // Read a page apart: nothing later on the same page tells the older change for what it is.
    poll({older});
    poll({current});

    for (const auto& item : host_->items()) EXPECT_EQ(item.rel.find("conflict"), std::string::npos) << item.rel;
    EXPECT_EQ(host_->read_range(c.at, 0, 100).value_or(""), "mine");
    ASSERT_TRUE(row("n1"));
    EXPECT_EQ(row("n1")->rel, c.at);
    EXPECT_EQ(row("n1")->version, 5);
    if (c.planned) {
      EXPECT_NE(row("n1")->state, NodeState::Synced);
    }
  }
}

// Seen in the simulation: the user renamed a file that had just gone up (its rename answered) and wrote a new
// file under its old name, which went up too. The feed, read after, brought the first file's creation at its
// old name, then its move: taken one by one, the creation took the item back to the old name for a moment and
// set the new file there aside as a conflict copy, which went up as a second copy of its content.
TEST_F(FeedApplyTest, AnItemTheSamePageReportsAgainWhereItsRowStandsIsNotTakenBackToAnOlderPlace) {
  auto identity_at = [this](const char* rel) {
    std::optional<LocalMeta> meta = host_->stat(rel);
    return meta ? meta->identity : std::nullopt;
  };
  poll({change("CREATE", "n1", "/b.txt", std::nullopt), change("CREATE", "n2", "/a.txt", std::nullopt)});
  ASSERT_EQ(identity_at("My Drive/b.txt"), "t1:n1");
  ASSERT_EQ(identity_at("My Drive/a.txt"), "t1:n2");

  json moved = change("MOVE", "n1", "/b.txt", std::nullopt);
  moved["oldPath"] = "/a.txt";
  poll({change("CREATE", "n1", "/a.txt", std::nullopt), moved, change("CREATE", "n2", "/a.txt", std::nullopt)});
  EXPECT_EQ(identity_at("My Drive/b.txt"), "t1:n1");
  EXPECT_EQ(identity_at("My Drive/a.txt"), "t1:n2");
  EXPECT_THAT(host_->list_dir("My Drive").value_or(std::vector<std::string>{}),
              ::testing::UnorderedElementsAre("a.txt", "b.txt"));
  EXPECT_THAT(jobs(), ::testing::IsEmpty());
}

// Seen in the simulation: the user renamed folder q to Archive after moving folder Archive into it as Plans
// (both moves answered), and made a new folder q. The feed then brought the two folders' creations at their
// first places and the moves: the later report of Plans names it below q, where it no longer is, so its
// creation at Archive was taken in. That set the user's Archive aside as a conflict copy, and the creation of
// Archive at q then took the user's new folder q for it.
TEST_F(FeedApplyTest, AFolderReportedAgainBelowAFolderMovedSinceIsNotTakenBackToAnOlderPlace) {
  synced_folder("a", "My Drive/Archive");
  synced_folder("p", "My Drive/Archive/Plans");
  ASSERT_TRUE(host_->create_folder("My Drive/q"));

  // At the version the rows hold: none of these reports brings anything newer.
  auto folder = [](std::string op, std::string id, std::string path, std::optional<std::string> parent,
                   std::optional<std::string> old_path = std::nullopt) {
    json c = change(std::move(op), std::move(id), std::move(path), std::move(parent), true);
    c.erase("version");
    if (old_path) c["oldPath"] = *old_path;
    return c;
  };
  poll({folder("CREATE", "p", "/Archive", std::nullopt), folder("CREATE", "a", "/q", std::nullopt),
        folder("MOVE", "p", "/q/Plans", "a", "/Archive"), folder("MOVE", "a", "/Archive", std::nullopt, "/q")});

  auto identity_at = [this](const char* rel) {
    std::optional<LocalMeta> meta = host_->stat(rel);
    return meta ? meta->identity : std::nullopt;
  };
  EXPECT_EQ(identity_at("My Drive/Archive"), "t1:a");
  EXPECT_EQ(identity_at("My Drive/Archive/Plans"), "t1:p");
  ASSERT_TRUE(host_->stat("My Drive/q"));
  EXPECT_FALSE(host_->stat("My Drive/q")->is_placeholder);
  for (const auto& item : host_->items()) EXPECT_EQ(item.rel.find("conflict"), std::string::npos) << item.rel;
  EXPECT_EQ(row("p")->rel, "My Drive/Archive/Plans");
}

// Seen in the simulation: the user renamed folder Plans to Archive while the service made a folder Archive
// beside it, and the feed told of that folder before the rename was planned. The folder here was taken for
// the service's new one (its placeholder turned into that item's), so the rename went up as a move of the
// wrong item, and a folder the service then made inside Plans was shown nowhere.
TEST_F(FeedApplyTest, AFolderRenamedHereOntoTheNameOfANewServiceFolderKeepsItsItem) {
  synced_folder("d", "My Drive/Docs");
  synced_folder("p", "My Drive/Docs/Plans");
  synced_file("f", "My Drive/Docs/Plans/b.txt");
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/Docs/Plans", "My Drive/Docs/Archive"));
  poll({change("CREATE", "n32", "/Docs/Archive", "d", true)});

  const std::string kept = "My Drive/Docs/Archive (conflict this computer 2026-01-01)";
  ASSERT_TRUE(host_->stat("My Drive/Docs/Archive"));
  EXPECT_EQ(host_->stat("My Drive/Docs/Archive")->identity, "t1:n32");
  ASSERT_TRUE(host_->stat(kept));
  EXPECT_EQ(host_->stat(kept)->identity, "t1:p");
  EXPECT_TRUE(host_->stat(kept + "/b.txt"));
  EXPECT_EQ(row("p")->rel, "My Drive/Docs/Plans");
  // The rename goes on to the name the folder has now, a move of its own item.
  batch({}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(::testing::Field(&DriveJob::node_id, "p")));
  EXPECT_EQ(row("p")->rel, kept);
  EXPECT_EQ(row("f")->rel, kept + "/b.txt");
}

// Seen in the simulation: the user renamed a.txt to x.bin (the move answered), wrote a new a.txt, and saved
// x.bin again; the service had put two versions of the file before the move. The feed brought the first
// version at the old name, then the move: taken one by one, the older report carried the file, with the
// user's new save in it, back to a.txt, set the user's new a.txt aside, and the save ended as a conflict
// copy of a.txt.
TEST_F(FeedApplyTest, AFileTheSamePageReportsAgainIsNotCarriedThroughItsOlderPlace) {
  synced_file("n1", "My Drive/x.bin", 1);
  host_->user_write("My Drive/a.txt", "new file");
  batch({host_->user_write("My Drive/x.bin", "mine")}, 1000);

  json put = change("UPDATE", "n1", "/a.txt", std::nullopt);
  put["version"] = 2;
  put["sha256"] = base::sha256_hex("theirs");
  json moved = change("MOVE", "n1", "/x.bin", std::nullopt);
  moved["oldPath"] = "/a.txt";
  moved["version"] = 3;
  moved["sha256"] = base::sha256_hex("theirs again");
  poll({put, moved});

  EXPECT_EQ(host_->read_range("My Drive/a.txt", 0, 100).value_or(""), "new file");
  std::vector<std::string> saves;  // where the user's save is: x.bin, or a copy under its name
  for (const auto& item : host_->items())
    if (item.bytes == std::optional<std::string>("mine")) saves.push_back(item.rel);
  EXPECT_THAT(saves, ::testing::ElementsAre(::testing::StartsWith("My Drive/x")));
  ASSERT_TRUE(row("n1"));
  EXPECT_EQ(row("n1")->rel, "My Drive/x.bin");
}

// Seen in the simulation: the user moved a file into a folder and the folder to another drive; the feed then
// brought the file's creation at its first name and its move into that folder. Its row gone with the folder,
// the creation made the file again at its first name, and the move, kept out of the removed folder, took the
// item back there too: the content stood in both drives.
TEST_F(FeedApplyTest, AFileWithoutARowIsTakenInAsTheSamePageLastReportsIt) {
  synced_folder("g", "My Drive/Gone");
  batch({host_->user_remove("My Drive/Gone")}, 1000);
  ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Gone", "g")));

  json moved = change("MOVE", "n7", "/Gone/x.bin", "g");
  moved["oldPath"] = "/b.txt";
  poll({change("CREATE", "n7", "/b.txt", std::nullopt), moved});
  EXPECT_FALSE(host_->stat("My Drive/b.txt"));
  EXPECT_FALSE(row("n7"));
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Gone", "g")));
}

// Seen in the simulation: one page held a new folder, the move of a known folder into it (or into a folder
// made inside it) and the new folder's trash. The move was left out as one into a folder removed here, and
// the moved folder kept its rows and files for items the service held only in its trash.
TEST_F(FeedApplyTest, AnItemMovedIntoAFolderTheSamePageTrashesGoesWithIt) {
  struct Case {
    const char* name;
    std::vector<json> made;  // the folders the page makes
    const char* destination;
    const char* parent;
  };
  const Case cases[] = {
      {"into the trashed folder", {change("CREATE", "g1", "/Plans", std::nullopt, true)}, "/Plans/q", "g1"},
      {"into a folder inside it",
       {change("CREATE", "g1", "/Plans", std::nullopt, true), change("CREATE", "g2", "/Plans/Sub", "g1", true)},
       "/Plans/Sub/q",
       "g2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    synced_folder("f1", "My Drive/q");
    synced_file("n1", "My Drive/q/b.txt");

    json page = c.made;
    json moved = change("MOVE", "f1", c.destination, c.parent, true);
    moved["oldPath"] = "/q";
    page.push_back(moved);
    page.push_back(change("TRASH", "g1", "/Plans", std::nullopt, true));
    poll(page);
    EXPECT_FALSE(row("f1"));
    EXPECT_FALSE(row("n1"));
    EXPECT_FALSE(host_->stat("My Drive/q"));
    EXPECT_FALSE(host_->stat("My Drive/Plans"));
  }
}

// Seen in the simulation: the service moved a known file into a folder and trashed the folder, while a folder
// the user made inside it went up and made it again at its path before the feed told of either. The page's
// move took the file into the folder here, which stands for the one made again, and the old folder's trash,
// finding another row at its place, left the file there with a row naming an item in the trash.
TEST_F(FeedApplyTest, AnItemMovedIntoAFolderTheSamePageTrashesGoesWithItWhereTheFolderWasMadeAgain) {
  synced_folder("a", "My Drive/Archive");
  synced_file("n1", "My Drive/Archive/notes.md");
  synced_folder("q2", "My Drive/Archive/q");  // made again by the upload of the folder below
  synced_folder("q3", "My Drive/Archive/q/q");

  json moved = change("MOVE", "n1", "/Archive/q/A.TXT", "q1");
  moved["oldPath"] = "/Archive/notes.md";
  poll({moved, change("TRASH", "q1", "/Archive/q", "a", true), change("CREATE", "q2", "/Archive/q", "a", true),
        change("CREATE", "q3", "/Archive/q/q", "q2", true)});
  EXPECT_FALSE(row("n1"));
  EXPECT_FALSE(host_->stat("My Drive/Archive/q/A.TXT"));
  EXPECT_FALSE(host_->stat("My Drive/Archive/notes.md"));
  EXPECT_TRUE(row("q2"));
  EXPECT_TRUE(host_->stat("My Drive/Archive/q/q"));
}

TEST_F(FeedApplyTest, NewItemsStillGoIntoFoldersTheStoreDoesNotKnow) {
  host_->user_make_folder("My Drive/New");  // made here, not yet on the service
  poll({change("CREATE", "n3", "/New/x.txt", "g1")});
  EXPECT_EQ(host_->stat("My Drive/New/x.txt")->identity, "t1:n3");

  host_->user_remove("My Drive");  // a drive's own folder is made again, whatever its node
  poll({change("CREATE", "n4", "/top.txt", "root")});
  EXPECT_EQ(host_->stat("My Drive/top.txt")->identity, "t1:n4");
}

// Seen in the simulation: placeholders could not be made here for a while, or a folder that came into view
// could not be listed; the feed had moved past those changes, and only the next start's check brought them.
TEST_F(FeedApplyTest, WhatCouldNotBeTakenInIsCheckedAgainOnceItsTimeHasCome) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    json changes;
  };
  const Case cases[] = {
      {"a placeholder not made",
       [this] { host_->fail(testing::MemoryDriveHost::Op::CreatePlaceholder); },
       {change("CREATE", "n5", "/new.txt", std::nullopt)}},
      {"a folder not listed",
       [this] { service_.fail("offline"); },
       {change("MOVE", "f6", "/New", std::nullopt, true)}},  // into view from elsewhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_.answer(200, json{{"changes", c.changes}, {"cursor", "seq-9"}, {"hasMore", false}}.dump());
    c.fault();
    rt.spawn([this]() -> boost::asio::awaitable<void> { co_await drive_engine_poll_changes(engine_); });
    rt.settle();
    host_->clear_failures();
    ASSERT_THAT(engine_.loop.recheck, ::testing::ElementsAre("t1"));
    advance(29'000);
    drive_engine_start_due_recheck(engine_, base::now_ms());
    EXPECT_FALSE(engine_.loop.check);
    advance(1'000);
    drive_engine_start_due_recheck(engine_, base::now_ms());
    ASSERT_TRUE(engine_.loop.check);
    EXPECT_TRUE(engine_.loop.recheck.empty());
    engine_.loop.check.reset();
    engine_.loop.recheck_rounds = 0;  // as a check run to its end leaves it
  }

  // The check brings what the feed could not.
  drive_engine_check_drives(engine_, {"t1"});
  service_.answer(
      200, json{{"items", {change("CREATE", "n5", "/new.txt", std::nullopt)}}, {"hasMore", false}}.dump());
  rt.spawn([this]() -> boost::asio::awaitable<void> { co_await drive_engine_check_step(engine_); });
  rt.settle();
  EXPECT_FALSE(engine_.loop.check);
  EXPECT_EQ(host_->stat("My Drive/new.txt")->identity, "t1:n5");
}

TEST_F(FeedApplyTest, ARelistRunToItsEndKeepsTheRebuiltRecords) {
  ASSERT_TRUE(store().db.exec("PRAGMA user_version = 1"));  // as the opening that rebuilt them left it
  engine_.loop.relisting = true;
  drive_engine_check_drives(engine_, {"t1"});
  service_.answer(200, R"({"changes":[],"cursor":"c1","resyncRequired":true})");
  service_.answer(200, R"({"items":[],"hasMore":false})");
  rt.spawn([this]() -> boost::asio::awaitable<void> { co_await drive_engine_check_step(engine_); });
  rt.settle();
  ASSERT_FALSE(engine_.loop.check);
  EXPECT_FALSE(engine_.loop.relisting);
  auto version = store().db.statement({"version", "PRAGMA user_version"});
  ASSERT_TRUE(version && version->step().value_or(false));
  EXPECT_EQ(version->read_i64(0).value_or(-1), kStoreSchemaVersion);
}

}  // namespace
}  // namespace quorvel::drive
