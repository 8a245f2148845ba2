// Planning local events into jobs: the planners, the batch and the settling of safe-save entries, over a
// real store file and an in-memory Drive folder.

#include <gmock/gmock.h>

#include "base/log.hpp"
#include "engine_fixture.hpp"
#include "src/drive/engine/engine_steps.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/local_plan.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/sync.hpp"

namespace quorvel::drive {
namespace {

class LocalPlanTest : public testing::EngineFixture {
 protected:
  // The feed reports a folder moved on the service, and the engine moves it here.
  void service_moves_folder(const std::string& id, const std::string& rel, const std::string& server_path) {
    DriveNode moved = *row(id);
    moved.rel = rel;
    moved.server_path = server_path;
    SyncContext context{store(), *host_, ConflictLabel{"DESK01", "2026-03-05"}, testing::test_roots()};
    SyncOutcome outcome = drive_sync_apply_actions(context, {SyncAction{SyncAction::MoveItem{moved, false}}});
    runtime::Runtime rt{runtime::Runtime::Options{.workers = 1}};
    rt.spawn([&]() -> boost::asio::awaitable<void> {
      co_await drive_engine_list_folders_in_view(engine_, std::move(outcome));
    });
    rt.settle();
  }
};

TEST(EditorTempName, Table) {
  struct Case {
    const char* name;
    bool temp;
  };
  const Case cases[] = {{"0A1B2C3D", true},   {"DEADBEEF", true},      {"deadbeef", false},
                        {"0A1B2C3", false},   {"0A1B2C3D4", false},    {"0A1B2C3G", false},
                        {"report.tmp", true}, {"~$report.docx", true}, {"report.docx", false}};
  for (const Case& c : cases) EXPECT_EQ(drive_is_editor_temp_name(c.name), c.temp) << c.name;
}

TEST_F(LocalPlanTest, EditingASyncedFileMarksItModifiedAndQueuesOneUploadPerBatch) {
  synced_file("n1", "My Drive/a.txt");
  // Three saves within 2 s, one of them in another letter case.
  batch({host_->user_write("My Drive/a.txt", "v1"), host_->user_write("My Drive/a.txt", "v2"),
         LocalChanged{"My Drive/A.TXT"}},
        1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "My Drive/a.txt", "n1", 3)));
  EXPECT_EQ(row("n1")->state, NodeState::Modified);
  // A later save replaces the queued upload.
  batch({host_->user_write("My Drive/a.txt", "v3")}, 5000);
  EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(LocalPlanTest, NewItemsAndQuietPlaceholders) {
  synced_file("n1", "My Drive/a.txt");
  batch({LocalChanged{"My Drive/a.txt"},  // an in-sync placeholder whose pin state changed
         host_->user_make_folder("My Drive/Plans"), host_->user_write("My Drive/Plans/new.txt", "x"),
         host_->user_write("My Drive/~$lock.docx", "x"), LocalChanged{"My Drive/gone.txt"},
         LocalChanged{"My Drive"}},
        1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Mkdir, "My Drive/Plans"),
                                             job(JobKind::Upload, "My Drive/Plans/new.txt")));
}

TEST_F(LocalPlanTest, ARemovedFileRecreatedWithinTenSecondsKeepsItsNode) {
  synced_file("n1", "My Drive/a.txt");
  batch({host_->user_remove("My Drive/a.txt")}, 1000);
  EXPECT_TRUE(jobs().empty());
  EXPECT_EQ(engine_.loop.safe_saves.size(), 1u);
  batch({host_->user_write("My Drive/a.txt", "new")}, 9000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "My Drive/a.txt", "n1", 3)));
  expire(30000);
  EXPECT_EQ(jobs().size(), 1u);  // no trash
}

TEST_F(LocalPlanTest, ARemovedFileThatStaysGoneIsTrashedInTheFirstTurnAfterTenSeconds) {
  synced_file("n1", "My Drive/a.txt");
  batch({host_->user_remove("My Drive/a.txt")}, 1000);
  expire(11000);
  EXPECT_TRUE(jobs().empty());
  expire(11001);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/a.txt", "n1")));
  EXPECT_FALSE(row("n1"));
  EXPECT_TRUE(engine_.loop.safe_saves.empty());
}

// Seen in the simulation: the row named the file in other letter case than the folder shows it (a new file
// planned under the name its notice gave); removed under the folder's name, the removal waited out its window
// and then took the row for another file's, trashing nothing: the item came back on the next start.
TEST_F(LocalPlanTest, ARemovedFileWhoseRowNamesItInOtherCaseIsTrashed) {
  synced_file("n1", "My Drive/A.TXT");
  (void)host_->user_rename("My Drive/A.TXT", "My Drive/a.txt");  // its notice never came
  batch({host_->user_remove("My Drive/a.txt")}, 1000);
  expire(12000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/a.txt", "n1")));
  EXPECT_FALSE(row("n1"));
}

TEST_F(LocalPlanTest, ARemovedFolderIsTrashedAtOnceWithItsRows) {
  synced_folder("f1", "My Drive/Plans");
  synced_file("n1", "My Drive/Plans/a.txt");
  batch({host_->user_remove("My Drive/Plans")}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Plans", "f1")));
  EXPECT_FALSE(row("f1"));
  EXPECT_FALSE(row("n1"));
}

// A folder removed and made again before the batch ran is a new folder: taken for the old one, it had no
// row, and the old one stayed on the service with what the user removed. A notice of a removal the folder
// never had (it is still the old one's placeholder) changes nothing.
TEST_F(LocalPlanTest, AFolderRemovedAndMadeAgainBeforeTheBatchIsTrashedAndMadeAnew) {
  struct Case {
    const char* what;
    bool made_again;
    std::vector<DriveJob> jobs;
  };
  const Case cases[] = {
      {"made again",
       true,
       {job(JobKind::Trash, "My Drive/Plans", "f1"), job(JobKind::Mkdir, "My Drive/Plans")}},
      {"still there", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    synced_folder("f1", "My Drive/Plans");
    synced_file("n1", "My Drive/Plans/a.txt");
    std::vector<LocalEvent> events{LocalRemoved{"My Drive/Plans"}};
    if (c.made_again) {
      events.front() = host_->user_remove("My Drive/Plans");
      events.push_back(host_->user_make_folder("My Drive/Plans"));
    }
    batch(events, 1000);
    EXPECT_EQ(jobs(), c.jobs);
    EXPECT_EQ(row("f1").has_value(), !c.made_again);
    EXPECT_EQ(row("n1").has_value(), !c.made_again);

    auto queued = drive_store_due_jobs(store(), INT64_MAX, 100);
    ASSERT_TRUE(queued);
    for (const DriveJob& j : *queued) ASSERT_TRUE(drive_store_delete_job(store(), j.id));
    ASSERT_TRUE(drive_store_delete_subtree(store(), "My Drive/Plans"));
    ASSERT_TRUE(host_->remove("My Drive/Plans/a.txt"));
    ASSERT_TRUE(host_->remove("My Drive/Plans"));
  }
}

TEST_F(LocalPlanTest, EditorSavesThroughATemporaryNameKeepTheNode) {
  for (const char* temp : {"My Drive/0A1B2C3D", "My Drive/report.docx.tmp"}) {
    SCOPED_TRACE(temp);
    synced_file("n1", "My Drive/report.docx");
    batch({host_->user_rename("My Drive/report.docx", temp), host_->user_write("My Drive/new.docx", "v2"),
           host_->user_rename("My Drive/new.docx", "My Drive/report.docx"), host_->user_remove(temp)},
          1000);
    EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "My Drive/report.docx", "n1", 3)));
    EXPECT_EQ(row("n1")->rel, "My Drive/report.docx");
    expire(20000);
    EXPECT_EQ(jobs().size(), 1u);
    ASSERT_TRUE(drive_store_delete_job(store(), drive_store_due_jobs(store(), INT64_MAX, 1)->front().id));
  }
}

TEST_F(LocalPlanTest, AFileLeftAtATemporaryNameFollowsItsNodeThere) {
  synced_file("n1", "My Drive/report.docx");
  batch({host_->user_rename("My Drive/report.docx", "My Drive/0A1B2C3D")}, 1000);
  EXPECT_TRUE(jobs().empty());
  expire(11001);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/0A1B2C3D", "n1")));
  EXPECT_EQ(row("n1")->rel, "My Drive/0A1B2C3D");
  EXPECT_EQ(row("n1")->server_path, "0A1B2C3D");
}

TEST_F(LocalPlanTest, AFileLeftAtAnIgnoredTemporaryNameIsTrashed) {
  synced_file("n1", "My Drive/report.docx");
  batch({host_->user_rename("My Drive/report.docx", "My Drive/report.tmp")}, 1000);
  expire(11001);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/report.docx", "n1")));
}

TEST_F(LocalPlanTest, MovingAFileOntoOneDeletedThreeSecondsEarlierReplacesIt) {
  struct Case {
    const char* what;
    const char* onto;  // the removed file's name, as the rename spells it
    bool one_batch;    // the rename came before the removal was planned
  };
  // Seen: planned after the rename, the removal found the other file at its path and was dropped; the rename
  // went up as a plain move, and the removed file stayed on the service.
  const Case cases[] = {{"a later batch", "a.txt", false},
                        {"one batch", "a.txt", true},
                        {"one batch, in other letter case", "A.TXT", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "My Drive/" + std::to_string(++n), removed = "r" + std::to_string(n),
                      moved = "m" + std::to_string(n);
    synced_folder("f" + std::to_string(n), dir);
    synced_file(removed, dir + "/a.txt", 7);
    synced_file(moved, dir + "/b.txt", 2);
    LocalEvent removal = host_->user_remove(dir + "/a.txt");
    LocalEvent rename = host_->user_rename(dir + "/b.txt", dir + "/" + c.onto);
    if (c.one_batch) {
      batch({removal, rename}, 1000);
    } else {
      batch({removal}, 1000);
      batch({rename}, 4000);
    }
    DriveJob replace = job(JobKind::Replace, dir + "/" + c.onto, moved, 7, removed);
    replace.source_sha256 = base::sha256_hex("old");
    EXPECT_THAT(jobs(), ::testing::ElementsAre(replace));
    EXPECT_FALSE(row(moved));
    auto done = drive_store_due_jobs(store(), INT64_MAX, 100);
    ASSERT_TRUE(done);
    for (const DriveJob& j : *done) ASSERT_TRUE(drive_store_delete_job(store(), j.id));
  }
}

TEST_F(LocalPlanTest, RenamesWithinADriveAcrossDrivesAndOutOfTheRoots) {
  synced_folder("f1", "My Drive/Plans");
  synced_file("n1", "My Drive/Plans/a.txt");
  batch({host_->user_rename("My Drive/Plans", "My Drive/Ideas")}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Ideas", "f1")));
  EXPECT_EQ(row("n1")->rel, "My Drive/Ideas/a.txt");
  EXPECT_EQ(row("n1")->server_path, "Ideas/a.txt");
  ASSERT_TRUE(drive_store_delete_job(store(), drive_store_due_jobs(store(), INT64_MAX, 1)->front().id));

  batch({host_->user_rename("My Drive/Ideas", "Team/Ideas")}, 5000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Mkdir, "Team/Ideas"),
                                             job(JobKind::Trash, "My Drive/Ideas", "f1")));
  EXPECT_FALSE(row("f1"));
  EXPECT_FALSE(row("n1"));
}

// Seen in the simulation: the folder went up empty, its old copy to the trash, and the files that
// moved with it (in-sync placeholders of rows the move let go of) were never sent: lost on the service.
TEST_F(LocalPlanTest, FilesMovedWithAFolderToAnotherDriveGoUpThere) {
  synced_folder("f1", "My Drive/Plans");
  synced_file("n1", "My Drive/Plans/a.txt");
  batch({host_->user_rename("My Drive/Plans", "Team/Plans")}, 1000);
  auto queued = drive_store_due_jobs(store(), INT64_MAX, 10);
  ASSERT_TRUE(queued);
  for (const DriveJob& j : *queued) ASSERT_TRUE(drive_store_delete_job(store(), j.id));
  // What the folder's creation on the service reports of its content.
  batch({LocalChanged{"Team/Plans/a.txt"}}, 5000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "Team/Plans/a.txt")));
}

// Seen in the simulation: the service removed a folder holding an edit, so the folder was kept under a
// conflict name; the feed then showed the folder again at its old place with a folder the user had made in
// it. The kept folder's copy carries that folder's identity too, and was taken for the item shown at the old
// place: it never went up, nor anything in it.
TEST_F(LocalPlanTest, AFolderKeptFromOneTheServiceRemovedGoesUpThoughItsItemIsShownAgainElsewhere) {
  synced_folder("f1", "My Drive/Archive");
  synced_folder("d1", "My Drive/Archive/q");
  host_->user_write("My Drive/Archive/q/x.bin", "mine");
  DriveNode again = node("f2", "My Drive/Archive");
  again.server_path = "Archive";
  again.is_dir = true;
  DriveNode inside = node("d1", "My Drive/Archive/q");
  inside.server_path = "Archive/q";
  inside.is_dir = true;
  SyncContext context{store(), *host_, ConflictLabel{"DESK01", "2026-03-05"}, testing::test_roots()};
  SyncOutcome outcome = drive_sync_apply_actions(
      context, {SyncAction{SyncAction::RemoveItem{*row("f1")}}, SyncAction{SyncAction::CreateItem{again}},
                SyncAction{SyncAction::CreateItem{inside}}});
  const std::string kept = "My Drive/Archive (conflict DESK01 2026-03-05)";
  ASSERT_THAT(outcome.kept_copies, ::testing::ElementsAre(kept));
  EXPECT_EQ(row("d1")->rel, "My Drive/Archive/q");
  // What the kept folder's creation on the service reports of its content.
  batch({LocalChanged{kept + "/q"}}, 5000);
  batch({LocalChanged{kept + "/q/x.bin"}}, 9000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Mkdir, kept + "/q"),
                                             job(JobKind::Upload, kept + "/q/x.bin")));
  EXPECT_EQ(row("d1")->rel, "My Drive/Archive/q");
}

// Seen in the simulation: the service changed a file while its local removal waited out the save window;
// the change put the placeholder back, the removal then trashed the node anyway and left the placeholder
// without a row.
TEST_F(LocalPlanTest, ARemovalOvertakenByAServiceChangeIsDropped) {
  synced_file("n1", "My Drive/a.txt");
  batch({host_->user_remove("My Drive/a.txt")}, 1000);
  ASSERT_TRUE(
      host_->update_placeholder("My Drive/a.txt", PlaceholderRecord{"n1", "t1", 7, 0, false, false}, true));
  expire(12000);
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(row("n1"));
}

// Seen in the simulation: the same, and the user renamed the file the change put back before the window
// ran out, the rename not planned yet. The removal trashed the item with the version the user had kept, and
// the rename's move found nothing on the service.
TEST_F(LocalPlanTest, ARemovalOvertakenByAServiceChangeIsDroppedWhenTheUserRenamedTheFileOn) {
  synced_file("n1", "My Drive/a.txt");
  batch({host_->user_remove("My Drive/a.txt")}, 1000);
  ASSERT_TRUE(
      host_->update_placeholder("My Drive/a.txt", PlaceholderRecord{"n1", "t1", 7, 0, false, false}, true));
  engine_.loop.pending_events.push_back(host_->user_rename("My Drive/a.txt", "My Drive/b.txt"));
  expire(12000);
  EXPECT_TRUE(jobs().empty());
  batch({}, 13000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/b.txt", "n1")));
  EXPECT_EQ(row("n1").value_or(DriveNode{}).rel, "My Drive/b.txt");
}

// Seen in the simulation: log rotation and editors that keep a backup put a new file at the old name of the
// file they renamed, within one batch; its change was taken for a repeat of the first and never sent.
TEST_F(LocalPlanTest, AChangeAfterARenameAwayFromItsPathInTheSameBatchIsPlanned) {
  struct Case {
    const char* name;
    std::function<std::vector<LocalEvent>()> acts;
    std::vector<DriveJob> planned;
  };
  const Case cases[] = {
      {"the file itself renamed",
       [&] {
         synced_file("n1", "My Drive/a.log");
         return std::vector<LocalEvent>{host_->user_write("My Drive/a.log", "more"),
                                        host_->user_rename("My Drive/a.log", "My Drive/a.log.1"),
                                        host_->user_write("My Drive/a.log", "fresh")};
       },
       {job(JobKind::Upload, "My Drive/a.log.1", "n1", 3), job(JobKind::Move, "My Drive/a.log.1", "n1"),
        job(JobKind::Upload, "My Drive/a.log")}},
      {"a folder above renamed",
       [&] {
         synced_folder("f1", "My Drive/d");
         synced_file("n2", "My Drive/d/a.txt");
         return std::vector<LocalEvent>{
             host_->user_write("My Drive/d/a.txt", "edit"), host_->user_rename("My Drive/d", "My Drive/e"),
             host_->user_make_folder("My Drive/d"), host_->user_write("My Drive/d/a.txt", "fresh")};
       },
       {job(JobKind::Move, "My Drive/e", "f1"), job(JobKind::Upload, "My Drive/e/a.txt", "n2", 3),
        job(JobKind::Mkdir, "My Drive/d"), job(JobKind::Upload, "My Drive/d/a.txt")}},
  };
  int64_t now = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    batch(c.acts(), now += 5000);
    EXPECT_EQ(jobs(), c.planned);
    auto queued = drive_store_due_jobs(store(), INT64_MAX, 100);
    ASSERT_TRUE(queued);
    for (const DriveJob& j : *queued) ASSERT_TRUE(drive_store_delete_job(store(), j.id));
  }
}

// The system keeps a placeholder in sync through a rename in letter case only; the old name then finds the
// renamed file itself, which was taken for a copy left behind by a change from the service and removed.
TEST_F(LocalPlanTest, ARenameInLetterCaseOnlyKeepsTheFile) {
  synced_file("n1", "My Drive/report.txt");
  LocalEvent renamed = host_->user_rename("My Drive/report.txt", "My Drive/Report.txt");
  ASSERT_TRUE(host_->convert_to_placeholder("My Drive/Report.txt",
                                            PlaceholderRecord{"n1", "t1", 3, 0, false, false}));
  batch({renamed}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Report.txt", "n1")));
  ASSERT_TRUE(host_->item("My Drive/Report.txt"));
  EXPECT_EQ(host_->item("My Drive/Report.txt")->bytes, "old");
}

// A file removed and written again under its name in other letter case: its notices in one batch, the new
// file's in a later one within the save window, or none (lost) until the window ends. The save continues the
// item, which takes the new name with it. Taken as a plain save, the row and the service kept the old name.
enum class SaveNotice { kSameBatch, kLaterBatch, kLost };

class SaveInOtherCaseTest : public LocalPlanTest, public ::testing::WithParamInterface<SaveNotice> {};

TEST_P(SaveInOtherCaseTest, RenamesTheItem) {
  synced_file("n1", "My Drive/a.txt");
  LocalEvent removed = host_->user_remove("My Drive/a.txt");
  auto write = [this] { return host_->user_write("My Drive/A.TXT", "new"); };
  switch (GetParam()) {
    case SaveNotice::kSameBatch:
      batch({removed, write()}, 1000);
      break;
    case SaveNotice::kLaterBatch:
      batch({removed}, 1000);
      batch({write()}, 3000);
      break;
    case SaveNotice::kLost:
      batch({removed}, 1000);
      write();
      expire(11001);
      break;
  }
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/A.TXT", "n1"),
                                             job(JobKind::Upload, "My Drive/A.TXT", "n1", 3)));
  ASSERT_TRUE(row("n1"));
  EXPECT_EQ(row("n1")->rel, "My Drive/A.TXT");
  EXPECT_EQ(row("n1")->state, NodeState::Modified);
}

INSTANTIATE_TEST_SUITE_P(Each, SaveInOtherCaseTest,
                         ::testing::Values(SaveNotice::kSameBatch, SaveNotice::kLaterBatch,
                                           SaveNotice::kLost));

// A copy that keeps the times, or an archive unpacked over the file, changes the bytes but neither the size
// nor the time.
TEST_F(LocalPlanTest, AnEditKeepingSizeAndTimeIsPlanned) {
  synced_file("n1", "My Drive/a.txt");
  batch({host_->user_write("My Drive/a.txt", "new", 0)}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "My Drive/a.txt", "n1", 3)));
  EXPECT_EQ(row("n1")->state, NodeState::Modified);
}

// The event of a file written again at a removed file's path came late, or was lost.
TEST_F(LocalPlanTest, AFileBackAtARemovedPathContinuesItsNodeInsteadOfATrash) {
  synced_file("n1", "My Drive/a.txt");
  batch({host_->user_remove("My Drive/a.txt")}, 1000);
  host_->user_write("My Drive/a.txt", "back");
  expire(11001);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "My Drive/a.txt", "n1", 3)));
  ASSERT_TRUE(row("n1"));
  EXPECT_EQ(row("n1")->state, NodeState::Modified);
}

// Seen in the simulation: the service renamed a folder while a new file in it waited for the batch; the
// engine moved the folder here first, and the batch found nothing at the file's old path (nor the expiry the
// node of a file removed in it).
TEST_F(LocalPlanTest, WorkWaitingBelowAFolderTheServiceMovedFollowsIt) {
  synced_folder("f1", "My Drive/q");
  synced_file("n1", "My Drive/q/old.txt");
  batch({host_->user_remove("My Drive/q/old.txt")}, 1000);
  engine_.loop.pending_events.push_back(host_->user_write("My Drive/q/new.txt", "mine"));
  service_moves_folder("f1", "My Drive/Docs", "Docs");
  ASSERT_TRUE(host_->item("My Drive/Docs/new.txt"));
  batch({}, 3000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "My Drive/Docs/new.txt")));
  expire(11001);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "My Drive/Docs/new.txt"),
                                             job(JobKind::Trash, "My Drive/Docs/old.txt", "n1")));
}

// Seen in the simulation: a file removed from a folder the user then renamed kept its row, which had moved
// with the folder, and the removal waiting at the old path never reached the service.
TEST_F(LocalPlanTest, AFileRemovedInAFolderRenamedBeforeItsTrashIsTrashedAtTheNewPlace) {
  synced_folder("f1", "My Drive/Docs");
  synced_file("n1", "My Drive/Docs/x.bin");
  batch({host_->user_remove("My Drive/Docs/x.bin"), host_->user_rename("My Drive/Docs", "My Drive/q")}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/q", "f1")));
  expire(11001);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/q", "f1"),
                                             job(JobKind::Trash, "My Drive/q/x.bin", "n1")));
  EXPECT_FALSE(row("n1"));
}

// Seen in the simulation: the notice of a folder made in a folder, or of an edit, was lost (or came in late,
// under the old path), and the user then renamed the folder above; the new items and the edit waited for the
// next start's scan.
TEST_F(LocalPlanTest, ARenamedFolderIsLookedAtAgainForItemsNoNoticeBrought) {
  synced_folder("f1", "My Drive/q");
  synced_folder("f2", "My Drive/q/Old");
  synced_file("n1", "My Drive/q/Old/a.txt");
  synced_file("n2", "My Drive/q/Old/b.txt");
  host_->user_make_folder("My Drive/q/Docs");
  host_->user_write("My Drive/q/Docs/inside.txt", "x");
  host_->user_write("My Drive/q/Old/new.txt", "x");
  host_->user_write("My Drive/q/Old/b.txt", "edited");
  LocalEvent late = LocalChanged{"My Drive/q/Old/b.txt"};
  batch({host_->user_rename("My Drive/q", "My Drive/Docs"), late}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Docs", "f1"),
                                             job(JobKind::Mkdir, "My Drive/Docs/Docs"),
                                             job(JobKind::Upload, "My Drive/Docs/Old/b.txt", "n2", 3),
                                             job(JobKind::Upload, "My Drive/Docs/Old/new.txt")));
}

// Seen in the simulation: a file saved anew through a temporary name, its folder renamed and then the file
// itself, all in one batch. The look through the renamed folder found the file at its final name without a
// row and sent it up as new, and the file's own rename then moved its item onto the name just taken.
TEST_F(LocalPlanTest, AFileSavedAnewAndRenamedInARenamedFolderGoesUpOnce) {
  synced_folder("f1", "My Drive/Docs");
  synced_file("n1", "My Drive/Docs/a.txt");
  batch({host_->user_write("My Drive/Docs/6A67F75A", "v2"), host_->user_remove("My Drive/Docs/a.txt"),
         host_->user_rename("My Drive/Docs/6A67F75A", "My Drive/Docs/a.txt"),
         host_->user_rename("My Drive/Docs", "My Drive/Archive"),
         host_->user_rename("My Drive/Archive/a.txt", "My Drive/Archive/x.bin")},
        1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/Archive", "f1"),
                                             job(JobKind::Move, "My Drive/Archive/x.bin", "n1")));
}

// Seen in the simulation: the notice of a new folder came late, after an upload into it had given the folder
// its row, and the notice of a folder made in it was lost; the late notice planned nothing, and the inner
// folder waited for the next start's scan. A file renamed into the folder later in the same batch is its
// rename's, not a new file: taken for one, it went up twice.
TEST_F(LocalPlanTest, AFolderNoticeLooksInsideForItemsNoNoticeBrought) {
  synced_folder("f1", "My Drive/q");
  synced_file("n1", "My Drive/q/a.txt");
  synced_file("n2", "My Drive/b.txt");
  host_->user_remove("My Drive/b.txt");  // saved anew by an editor: no placeholder any more
  host_->user_write("My Drive/b.txt", "saved");
  host_->user_make_folder("My Drive/q/New");
  host_->user_write("My Drive/q/new.txt", "x");
  host_->user_write("My Drive/q/a.txt", "edited");  // its own notice is on its way
  LocalEvent renamed = host_->user_rename("My Drive/b.txt", "My Drive/q/b.txt");
  batch({LocalChanged{"My Drive/q"}, renamed}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Mkdir, "My Drive/q/New"),
                                             job(JobKind::Upload, "My Drive/q/new.txt"),
                                             job(JobKind::Move, "My Drive/q/b.txt", "n2")));
}

// Seen in the simulation: an edit and a new file whose notices the watcher lost, in a folder the service then
// moved; their notices, had they come, would name the old place.
TEST_F(LocalPlanTest, WhatTheEngineMovesIsLookedAtAgainAtItsNewPlace) {
  synced_folder("f1", "My Drive/q");
  synced_file("n1", "My Drive/q/a.txt");
  synced_file("n2", "My Drive/q/same.txt");
  host_->user_write("My Drive/q/a.txt", "edited");
  host_->user_write("My Drive/q/new.txt", "mine");
  service_moves_folder("f1", "My Drive/Docs", "Docs");
  batch({}, 3000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "My Drive/Docs/a.txt", "n1", 3),
                                             job(JobKind::Upload, "My Drive/Docs/new.txt")));
}

TEST_F(LocalPlanTest, RenamingToAnIgnoredNameTrashes) {
  synced_folder("f1", "My Drive/Plans");
  batch({host_->user_rename("My Drive/Plans", "My Drive/Plans.tmp")}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Plans", "f1")));
}

TEST_F(LocalPlanTest, ARenameWithoutAStoredSourceIsAChangeOfTheNewPath) {
  host_->user_write("My Drive/x.txt", "x");
  batch({host_->user_rename("My Drive/x.txt", "My Drive/y.txt")}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "My Drive/y.txt")));
}

// Seen in the simulation: while the notice of a rename waited (the records were being rebuilt, or more
// notices kept the batch from running), the service put or moved an item to the renamed file's old place, in
// the same name or one differing in letter case. The rename was taken for that item's: its placeholder was
// removed, the item moved (or trashed, when the file went to another drive) and the renamed file's bytes sent
// onto it, so the service's file was lost on both sides. Where the renamed file went on to another name
// before the notice was planned, the later rename of the same batch tells where to look for it.
TEST_F(LocalPlanTest, AnItemThatCameToARenamedFilesOldPlaceStaysThere) {
  struct Case {
    const char* arrived;
    bool renamed_on;
  };
  const Case cases[] = {
      {"My Drive/a.txt", false}, {"My Drive/A.TXT", false}, {"My Drive/A.TXT", true}, {"My Drive/a.txt", true}};
  int64_t now = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.arrived << (c.renamed_on ? ", renamed on" : ""));
    host_->user_write("My Drive/a.txt", "mine");
    std::vector<LocalEvent> events{host_->user_rename("My Drive/a.txt", "My Drive/q/a.txt")};
    if (c.renamed_on) events.push_back(host_->user_rename("My Drive/q/a.txt", "My Drive/q/b.txt"));
    synced_file("n1", c.arrived);
    batch(events, now += 5000);
    const std::string mine = c.renamed_on ? "My Drive/q/b.txt" : "My Drive/q/a.txt";
    EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, mine)));
    ASSERT_TRUE(row("n1"));
    EXPECT_EQ(row("n1")->rel, c.arrived);
    ASSERT_TRUE(host_->item(c.arrived));
    EXPECT_EQ(host_->item(c.arrived)->bytes, "old");
    EXPECT_EQ(host_->item(mine)->bytes, "mine");
    // Clean slate for the next case.
    auto queued = drive_store_due_jobs(store(), INT64_MAX, 100);
    ASSERT_TRUE(queued);
    for (const DriveJob& j : *queued) ASSERT_TRUE(drive_store_delete_job(store(), j.id));
    ASSERT_TRUE(drive_store_delete_node(store(), "t1", "n1"));
    host_->user_remove(c.arrived);
    host_->user_remove("My Drive/q");
  }
}

// While the notices of a file's renames waited (records being rebuilt), the service put an item at the name
// the file ended at, in other letter case: the file was set aside under a conflict name and the item's
// placeholder took the name. Its row goes and the item to the trash; the file goes up as a file of its own.
// Seen: planned as a move, the row went onto the other item's name, taking that item's row with it, and the
// item went there on the service beside the other. With a second rename, the first rename's new name had
// been given to yet another item meanwhile, which the first move took as well.
TEST_F(LocalPlanTest, ARenamedFileWhoseNewNameTheServiceGaveAnotherItemMeanwhileLeavesItsItem) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "renamed twice" : "renamed once");
    synced_file("n1", "My Drive/x.bin");
    host_->user_write("My Drive/x.bin", "mine");
    std::vector<LocalEvent> events;
    if (twice) {
      events.push_back(host_->user_rename("My Drive/x.bin", "My Drive/r.docx"));
      events.push_back(host_->user_rename("My Drive/r.docx", "My Drive/a.txt"));
      dehydrated_file("n3", "My Drive/r.docx");
    } else {
      events.push_back(host_->user_rename("My Drive/x.bin", "My Drive/a.txt"));
    }
    ASSERT_TRUE(host_->rename("My Drive/a.txt", "My Drive/A (conflict).TXT"));
    dehydrated_file("n2", "My Drive/A.TXT");
    batch(events, 1000);
    EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/x.bin", "n1")));
    EXPECT_FALSE(row("n1"));
    ASSERT_TRUE(row("n2"));
    EXPECT_EQ(row("n2")->rel, "My Drive/A.TXT");
    if (twice) {
      ASSERT_TRUE(row("n3"));
      EXPECT_EQ(row("n3")->rel, "My Drive/r.docx");
    }
    // Clean slate for the next case.
    auto queued = drive_store_due_jobs(store(), INT64_MAX, 100);
    ASSERT_TRUE(queued);
    for (const DriveJob& j : *queued) ASSERT_TRUE(drive_store_delete_job(store(), j.id));
    for (const char* id : {"n2", "n3"}) ASSERT_TRUE(drive_store_delete_node(store(), "t1", id));
    for (const char* rel : {"My Drive/A.TXT", "My Drive/A (conflict).TXT", "My Drive/r.docx"})
      host_->user_remove(rel);
  }
}

TEST_F(LocalPlanTest, APlaceholderMovedWithoutARenameEventIsPlannedAsARename) {
  synced_folder("fa", "My Drive/a");
  synced_folder("fb", "My Drive/b");
  synced_file("n1", "My Drive/a/x.docx");
  ASSERT_TRUE(host_->rename("My Drive/a/x.docx", "My Drive/b/x.docx"));
  batch({LocalChanged{"My Drive/b/x.docx"}}, 1000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Move, "My Drive/b/x.docx", "n1")));
  EXPECT_EQ(row("n1")->rel, "My Drive/b/x.docx");
}

TEST_F(LocalPlanTest, AChangeInAViewOnlySharedFolderStaysLocalWithOneLine) {
  log::Capture capture;
  batch({host_->user_write("Shared with me/Docs/a.txt", "x")}, 1000);
  EXPECT_TRUE(jobs().empty());
  EXPECT_EQ(capture.messages(log::Level::info, kLocalLogTarget).size(), 1u);
  EXPECT_TRUE(capture.contains(log::Level::info, kLocalLogTarget,
                               "drive: Shared with me/Docs/a.txt is shared with you to view only; the change "
                               "stays on this computer"));
}

TEST_F(LocalPlanTest, AStoreFailureInTheExpiryQueuesWhatWasSettledAndRetriesTheRestLater) {
  synced_file("n1", "My Drive/a.txt");
  synced_file("n2", "My Drive/b.txt");
  batch({host_->user_remove("My Drive/a.txt"), host_->user_remove("My Drive/b.txt")}, 1000);
  ASSERT_TRUE(
      store().db.exec("CREATE TRIGGER refuse BEFORE DELETE ON node WHEN old.node_id = 'n2' "
                      "BEGIN SELECT RAISE(ABORT, 'injected'); END;"));
  log::Capture capture;
  expire(11001);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/a.txt", "n1")));
  EXPECT_EQ(capture.messages(log::Level::warn, kEngineLogTarget).size(), 1u);
  ASSERT_EQ(engine_.loop.safe_saves.size(), 1u);
  EXPECT_EQ(engine_.loop.safe_saves[0].removed_at_ms, 11001);

  ASSERT_TRUE(store().db.exec("DROP TRIGGER refuse;"));
  expire(21002);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/a.txt", "n1"),
                                             job(JobKind::Trash, "My Drive/b.txt", "n2")));
  EXPECT_FALSE(row("n2"));
}

}  // namespace
}  // namespace quorvel::drive
