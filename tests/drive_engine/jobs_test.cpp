// The job pass against a scripted service: retries, final refusals, outages, and each kind's operation.

#include <map>

#include <gmock/gmock.h>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"
#include "engine_fixture.hpp"
#include "runtime/runtime.hpp"
#include "src/drive/engine/jobs.hpp"

namespace quorvel::drive {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;
using namespace std::chrono_literals;

constexpr const char* kRefusal = R"({"error":{"code":"%s","message":"m"}})";

std::string refusal(const char* code) {
  std::string body = kRefusal;
  body.replace(body.find("%s"), 2, code);
  return body;
}

class JobsTest : public testing::JobPassFixture {};

TEST(JobRetryDelay, DoublesFromTwoSecondsUpToTenMinutes) {
  const std::pair<uint32_t, int64_t> cases[] = {{1, 2000},   {2, 4000},    {3, 8000},    {8, 256000},
                                                {9, 512000}, {10, 600000}, {11, 600000}, {40, 600000}};
  for (auto [n, ms] : cases) EXPECT_EQ(drive_job_retry_delay_ms(n), ms) << n;
}

TEST_F(JobsTest, AFinalRefusalDropsTheJobAfterOneRunWithItsLine) {
  queue(job(JobKind::Trash, "My Drive/a.txt", "n1"));
  service_.answer(507, refusal("QUOTA_EXCEEDED"));
  log::Capture capture;
  pass();
  EXPECT_TRUE(all().empty());
  EXPECT_TRUE(capture.contains(log::Level::warn, kEngineLogTarget,
                               "drive: gave up on trash My Drive/a.txt (QUOTA_EXCEEDED)"));
  EXPECT_EQ(engine_.loop.last_error, "Your Drive is full. Free up space to keep syncing.");
}

TEST_F(JobsTest, ATemporaryRefusalIsRetriedWithAGrowingDelayAndDroppedAtTheTwelfthFailure) {
  queue(job(JobKind::Trash, "My Drive/a.txt", "n1"));
  for (uint32_t n = 1; n <= 11; ++n) {
    service_.answer(409, refusal("BUSY"));
    pass();
    ASSERT_THAT(all(), SizeIs(1)) << n;
    EXPECT_EQ(all()[0].attempts, n);
    EXPECT_EQ(all()[0].last_error, "BUSY");
    EXPECT_EQ(all()[0].next_at_ms, base::now_ms() + drive_job_retry_delay_ms(n));
    advance(drive_job_retry_delay_ms(n) - 1);
    pass();  // not due yet: no call
    advance(1);
  }
  EXPECT_EQ(service_.sent.size(), 11u);
  service_.answer(409, refusal("BUSY"));
  pass();
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(service_.sent.size(), 12u);
}

TEST_F(JobsTest, AnOutageStopsThePassAndNeverDropsAJobAndTheServiceBackRunsThemAtOnce) {
  for (const char* id : {"n1", "n2", "n3", "n4", "n5"})
    queue(job(JobKind::Trash, std::string("My Drive/") + id, id, 1));
  service_.answer(200, "{}");
  service_.answer(200, "{}");
  service_.answer(409, refusal("BUSY"));
  service_.fail("offline");
  pass();
  auto left = all();
  ASSERT_THAT(left, SizeIs(3));
  EXPECT_EQ(left[0].attempts, 1u);
  EXPECT_EQ(left[0].last_error, "BUSY");
  EXPECT_EQ(left[1].attempts, 0u);
  EXPECT_EQ(left[1].last_error, "offline");
  EXPECT_EQ(left[2].attempts, 0u);
  EXPECT_TRUE(engine_.loop.offline);

  // Forty minutes offline: nothing is given up, and the outage counts toward nothing.
  service_.down = DriveRequestFailure{"offline", "m"};
  for (int64_t waited = 0; waited < 40 * 60'000; waited += 1000) {
    advance(1000);
    pass();
  }
  service_.down.reset();
  ASSERT_THAT(all(), SizeIs(3));
  EXPECT_EQ(all()[0].attempts, 1u);
  EXPECT_EQ(all()[0].last_error, "offline");

  // Released, each job keeps its count.
  drive_engine_service_answered(*shared_, engine_.loop);
  EXPECT_FALSE(engine_.loop.offline);
  EXPECT_EQ(all()[0].attempts, 1u);
  std::size_t before = service_.sent.size();
  pass();
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(service_.sent.size(), before + 3);
}

// A refusal without a code, or a reply of a shape the engine cannot use, is the service's answer and no
// outage: retried with the growing delay, not made due by other jobs' success, given up in the end, and the
// jobs behind it still run.
TEST_F(JobsTest, AnUnusableAnswerIsGivenUpInTheEndAndHoldsNothingBack) {
  queue(job(JobKind::Mkdir, "My Drive/Plans"));
  queue(job(JobKind::Trash, "My Drive/b.txt", "n2", 1));
  host_->user_make_folder("My Drive/Plans");
  service_.answer(200, R"({"folders":[]})");
  service_.answer(200, "{}");
  pass();
  ASSERT_THAT(all(), SizeIs(1));
  EXPECT_EQ(all()[0].attempts, 1u);
  EXPECT_EQ(all()[0].last_error, "unusable_answer");
  drive_engine_service_answered(*shared_, engine_.loop);
  EXPECT_EQ(all()[0].next_at_ms, base::now_ms() + drive_job_retry_delay_ms(1));

  log::Capture capture;
  for (uint32_t n = 1; n <= 11; ++n) {
    advance(drive_job_retry_delay_ms(n));
    service_.answer(400, "{}");
    pass();
  }
  EXPECT_TRUE(all().empty());
  EXPECT_TRUE(capture.contains(log::Level::warn, kEngineLogTarget,
                               "drive: gave up on mkdir My Drive/Plans (unusable_answer)"));
}

TEST_F(JobsTest, RefusalsThatMeanDone) {
  queue(job(JobKind::Move, "My Drive/b.txt", "n1"));
  queue(job(JobKind::Trash, "My Drive/c.txt", "n2", 1));
  queue(job(JobKind::Trash, "My Drive/d.txt", "n3", 1));
  service_.answer(404, refusal("NOT_FOUND"));
  service_.answer(404, refusal("NOT_FOUND"));  // the move's item, asked for: gone, and not here either
  service_.answer(410, refusal("GONE"));
  service_.answer(404, refusal("NOT_FOUND"));
  log::Capture capture;
  pass();
  EXPECT_TRUE(all().empty());
  EXPECT_TRUE(capture.messages(log::Level::warn, kEngineLogTarget).empty());
}

TEST_F(JobsTest, MkdirOfAFolderGoneMakesNoCallAndASuccessMakesItsContentsPending) {
  queue(job(JobKind::Mkdir, "My Drive/Gone"));
  pass();
  EXPECT_TRUE(service_.sent.empty());
  EXPECT_TRUE(all().empty());

  host_->user_make_folder("My Drive/Plans");
  host_->user_write("My Drive/Plans/a.txt", "x");
  queue(job(JobKind::Mkdir, "My Drive/Plans"));
  engine_.loop.last_event_ms = 5;
  service_.answer(200, R"({"folders":[{"nodeId":"f1","nodeType":"FOLDER","path":"/Plans"}]})");
  pass();
  EXPECT_TRUE(all().empty());
  EXPECT_THAT(engine_.loop.pending_events, ElementsAre(LocalEvent{LocalChanged{"My Drive/Plans/a.txt"}}));
  EXPECT_EQ(engine_.loop.last_event_ms, 0);
  ASSERT_TRUE(row("f1"));
  EXPECT_EQ(row("f1")->rel, "My Drive/Plans");
  EXPECT_TRUE(host_->stat("My Drive/Plans")->is_placeholder);
}

// Seen in the simulation: a folder moved here from another drive could not be looked through just after its
// mkdir; what it held never went up before the next start.
TEST_F(JobsTest, AMkdirWhoseFolderCannotBeLookedThroughIsTriedAgain) {
  host_->user_make_folder("My Drive/Plans");
  host_->user_write("My Drive/Plans/a.txt", "x");
  queue(job(JobKind::Mkdir, "My Drive/Plans"));
  host_->fail(testing::MemoryDriveHost::Op::ListDir, "My Drive/Plans");
  const std::string made = R"({"folders":[{"nodeId":"f1","nodeType":"FOLDER","path":"/Plans"}]})";
  service_.answer(200, made);
  pass();
  EXPECT_TRUE(engine_.loop.pending_events.empty());
  ASSERT_THAT(all(), SizeIs(1));
  EXPECT_EQ(all()[0].attempts, 1u);

  host_->clear_failures();
  advance(2000);
  service_.answer(200, made);
  pass();
  EXPECT_TRUE(all().empty());
  EXPECT_THAT(engine_.loop.pending_events, ElementsAre(LocalEvent{LocalChanged{"My Drive/Plans/a.txt"}}));
  EXPECT_EQ(row("f1")->rel, "My Drive/Plans");
}

// Seen in the simulation: marking a new folder failed for a while; it stayed a plain folder with a row, which
// neither the feed nor a start's check ever marks again.
TEST_F(JobsTest, AFolderWhoseMarkingFailedIsMarkedLaterWithoutAnotherCall) {
  host_->user_make_folder("My Drive/Plans");
  queue(job(JobKind::Mkdir, "My Drive/Plans"));
  service_.answer(200, R"({"folders":[{"nodeId":"f1","nodeType":"FOLDER","path":"/Plans"}]})");
  host_->fail(testing::MemoryDriveHost::Op::Convert, "My Drive/Plans");
  pass();
  ASSERT_TRUE(row("f1"));
  ASSERT_THAT(all(), SizeIs(1));
  pass();  // still failing: the job waits for its next try
  ASSERT_THAT(all(), SizeIs(1));
  EXPECT_EQ(all()[0].attempts, 1u);

  host_->clear_failures();
  advance(2000);
  pass();
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(host_->stat("My Drive/Plans")->identity, "t1:f1");
  EXPECT_EQ(service_.sent.size(), 1u);
}

// The user removed a folder and made another of its name before the removal's trash went up: the service
// answers the old folder. Taken for the new one, it went to the trash with it, the user's new folder lost.
TEST_F(JobsTest, AMkdirAnsweredWithAFolderWhoseTrashIsQueuedWaitsForTheTrash) {
  DriveJob trash = job(JobKind::Trash, "My Drive/Plans", "f1");
  trash.next_at_ms = base::now_ms() + 60'000;
  queue(trash);
  host_->user_make_folder("My Drive/Plans");
  queue(job(JobKind::Mkdir, "My Drive/Plans"));
  service_.answer(200, R"({"folders":[{"nodeId":"f1","nodeType":"FOLDER","path":"/Plans"}]})");
  pass();

  EXPECT_FALSE(row("f1"));
  EXPECT_FALSE(host_->stat("My Drive/Plans")->is_placeholder);
  auto due = drive_store_due_jobs(store(), base::now_ms(), 100);
  ASSERT_TRUE(due);
  EXPECT_TRUE(due->empty());
  std::vector<JobKind> kinds;
  for (const DriveJob& j : all()) kinds.push_back(j.kind);
  EXPECT_THAT(kinds, ::testing::UnorderedElementsAre(JobKind::Trash, JobKind::Mkdir));
}

// Seen in the simulation: the service trashed a folder while the user made a folder two levels inside it
// here; the mkdir made every missing folder of the path again. Left standing for the trashed ones, the
// folders here went with their trash, the new folder's placeholder was set aside with the user's edits and a
// second one made at its place.
TEST_F(JobsTest, AFolderMadeInAFolderTrashedOnTheServiceTakesTheFoldersMadeAgainUpToTheTop) {
  synced_folder("f1", "My Drive/Plans");
  synced_folder("f2", "My Drive/Plans/q");
  synced_file("n3", "My Drive/Plans/old.txt");
  host_->user_make_folder("My Drive/Plans/q/Archive");
  queue(job(JobKind::Mkdir, "My Drive/Plans/q/Archive"));
  const std::string gone = R"({"error":{"code":"NOT_FOUND","message":"no such item"}})";
  service_.answer(200, R"({"folders":[{"nodeId":"f5","nodeType":"FOLDER","path":"/Plans/q/Archive",)"
                       R"("name":"Archive","parentId":"f4"}]})");
  service_.answer(404, gone);  // f2
  service_.answer(200, R"({"nodeId":"f4","nodeType":"FOLDER","path":"/Plans/q","name":"q","parentId":"f6"})");
  service_.answer(200, R"({"hasMore":false,"items":[{"nodeId":"f5","nodeType":"FOLDER",)"
                       R"("path":"/Plans/q/Archive","name":"Archive","parentId":"f4"}]})");
  service_.answer(404, gone);  // f1
  service_.answer(200, R"({"nodeId":"f6","nodeType":"FOLDER","path":"/Plans","name":"Plans"})");
  service_.answer(200, R"({"hasMore":false,"items":[{"nodeId":"f4","nodeType":"FOLDER",)"
                       R"("path":"/Plans/q","name":"q","parentId":"f6"}]})");
  pass();

  EXPECT_EQ(service_.sent.size(), 7u);
  EXPECT_TRUE(all().empty());
  EXPECT_FALSE(row("f1"));
  EXPECT_FALSE(row("f2"));
  for (const auto& [id, rel] : {std::pair{"f6", "My Drive/Plans"}, std::pair{"f4", "My Drive/Plans/q"},
                                std::pair{"f5", "My Drive/Plans/q/Archive"}}) {
    ASSERT_TRUE(row(id)) << id;
    EXPECT_EQ(row(id)->rel, rel);
    EXPECT_EQ(host_->stat(rel)->identity, std::string("t1:") + id);
  }
  // What the trashed folder held goes as its trash takes it.
  EXPECT_FALSE(row("n3"));
  EXPECT_FALSE(host_->stat("My Drive/Plans/old.txt"));
}

// Seen in the simulation: the service trashed a folder, and an upload from here made its folders again at
// their paths with the file in them; the user then removed the folder here. Its trash found the folder gone
// and took the file for gone with it, and the file came back here with the folders made again. A file the
// service put there meanwhile, which the user never saw, stays, and so do the folders holding it.
class FolderGoneOnTheService : public JobsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderGoneOnTheService, ItsTrashTakesWhatTheUserSawThatStillLiesAtItsPlace) {
  const bool unseen_there = GetParam();
  synced_folder("f1", "My Drive/Plans");
  synced_folder("f2", "My Drive/Plans/q");
  synced_file("n9", "My Drive/Plans/q/n9", 1);
  batch({host_->user_remove("My Drive/Plans")}, 0);
  ASSERT_THAT(jobs(), ElementsAre(job(JobKind::Trash, "My Drive/Plans", "f1")));
  auto file = [](const char* id, const std::string& sha256) {
    return std::string(R"({"nodeId":")") + id + R"(","nodeType":"FILE","path":"/Plans/q/)" + id +
           R"(","name":")" + id + R"(","parentId":"f7","version":1,"sizeBytes":3,"sha256":")" + sha256 +
           R"("})";
  };
  const std::string place = R"({"hasMore":false,"items":[{"nodeId":"f7","nodeType":"FOLDER",)"
                            R"("path":"/Plans/q","name":"q","parentId":"f6"}]})";
  const std::string inside = R"({"hasMore":false,"items":[)" + file("n9", base::sha256_hex("old")) +
                             (unseen_there ? "," + file("n10", base::sha256_hex("new")) : "") + "]}";
  service_.answer(404, R"({"error":{"code":"NOT_FOUND","message":"no such item"}})");
  service_.answer(200, place);
  service_.answer(200, inside);
  pass();
  if (unseen_there) {
    EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Trash, "My Drive/Plans/q/n9", "n9", 1)));
  } else {
    // The folder made again at its place goes instead, with the folders made again below it.
    EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Trash, "My Drive/Plans", "f6")));
    service_.answer(200, R"({"nodeId":"f6","nodeType":"FOLDER","path":"/Plans","name":"Plans"})");
    service_.answer(200, place);
    service_.answer(200, inside);
  }
  service_.answer(200, R"({"trashed":1})");
  pass();
  EXPECT_TRUE(all().empty());
  EXPECT_THAT(service_.sent.back(),
              ::testing::HasSubstr(unseen_there ? R"("nodeIds":["n9"])" : R"("nodeIds":["f6"])"));
  EXPECT_TRUE(std::ranges::none_of(service_.sent, [](const std::string& sent) {
    return sent.find("/move ") != std::string::npos || sent.find(R"("nodeIds":["n10"])") != std::string::npos;
  }));
}

INSTANTIATE_TEST_SUITE_P(Jobs, FolderGoneOnTheService, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "UnseenItemThere" : "OnlyWhatWasSeen"; });

// Seen in the simulation: a new file's upload went through but its answer was lost; the feed's echo set the
// file aside under a conflict name and put the service item's placeholder at its path. The retried upload
// then sent that placeholder as one more new file (or, not on this computer, failed twelve times).
TEST_F(JobsTest, ANewFileUploadWhosePathNowShowsAStoredItemIsDone) {
  dehydrated_file("n1", "My Drive/a.txt");
  queue(job(JobKind::Upload, "My Drive/a.txt"));
  pass();
  EXPECT_TRUE(service_.sent.empty());
  EXPECT_TRUE(all().empty());

  // A placeholder whose item has no row (moved here from another drive), or whose row names another path
  // (the placeholder itself was set aside), still goes up as a new file.
  host_->user_write("My Drive/moved.txt", "moved");
  ASSERT_TRUE(
      host_->convert_to_placeholder("My Drive/moved.txt", PlaceholderRecord{"m1", "t2", 5, 0, false, false}));
  synced_file("n3", "My Drive/c.txt");
  ASSERT_TRUE(host_->rename("My Drive/c.txt", "My Drive/c (aside).txt"));
  for (const char* rel : {"My Drive/moved.txt", "My Drive/c (aside).txt"}) {
    service_.sent.clear();
    queue(job(JobKind::Upload, rel));
    pass();
    ASSERT_FALSE(service_.sent.empty()) << rel;
    EXPECT_THAT(service_.sent[0], ::testing::StartsWith("/quorveldb/drive/uploads/create ")) << rel;
    while (!all().empty()) (void)drive_store_delete_job(store(), all()[0].id);
  }
}

// Seen in the simulation: an upload onto an item whose row went when the records were rebuilt found at its
// path only another item's file, named in other letter case. It sent that file onto the removed item and,
// refused, up as a new item, and the file's own item was left without a row.
TEST_F(JobsTest, AnUploadWhosePathFindsAnotherItemsFileInOtherLetterCaseIsDone) {
  synced_file("n19", "My Drive/a.txt");
  host_->user_write("My Drive/a.txt", "edited");
  queue(job(JobKind::Upload, "My Drive/A.TXT", "n14", 2));
  pass();
  EXPECT_TRUE(service_.sent.empty());
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(row("n19").value_or(DriveNode{}).rel, "My Drive/a.txt");
}

// Seen in the simulation: an editor's save was planned as an edit (the row marked modified) just after an
// earlier job had sent that very content and marked the file in sync. The job then found nothing to send and
// left the row modified, so a later change from the service set the file aside as a conflicting edit.
TEST_F(JobsTest, AnUploadOfAFileAlreadyInSyncLeavesItsRowSynced) {
  synced_file("n1", "My Drive/a.txt");
  ASSERT_TRUE(drive_store_set_node_state(store(), "t1", "n1", NodeState::Modified));
  queue(job(JobKind::Upload, "My Drive/a.txt", "n1", 3));
  pass();
  EXPECT_TRUE(service_.sent.empty());
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(row("n1")->state, NodeState::Synced);
}

// Seen in the simulation: an edit's upload was retried just after the user renamed the file, before the
// rename was planned; the row still named the old place, where nothing was, and the job counted as done.
// The rename then moved the row, and nothing ever sent the edit.
TEST_F(JobsTest, AnUploadOfAFileJustRenamedWaitsForTheRenameAndSendsTheEditFromThere) {
  synced_file("n1", "My Drive/a.txt");
  host_->user_write("My Drive/a.txt", "edited");
  ASSERT_TRUE(drive_store_set_node_state(store(), "t1", "n1", NodeState::Modified));
  queue(job(JobKind::Upload, "My Drive/a.txt", "n1", 3));
  host_->user_rename("My Drive/a.txt", "My Drive/b.txt");
  engine_.loop.pending_events.push_back(LocalRenamed{"My Drive/a.txt", "My Drive/b.txt"});
  pass();
  EXPECT_TRUE(service_.sent.empty());
  auto waiting = all();
  ASSERT_THAT(waiting, SizeIs(1));
  EXPECT_EQ(waiting[0].kind, JobKind::Upload);
  EXPECT_EQ(waiting[0].node_id, "n1");

  drive_engine_local_batch(engine_, 0);
  advance(2'000);
  pass();
  EXPECT_THAT(service_.sent,
              ::testing::Contains(::testing::AllOf(::testing::StartsWith("/quorveldb/drive/uploads/create "),
                                                   ::testing::HasSubstr(R"("overwriteNodeId":"n1")"),
                                                   ::testing::HasSubstr(R"("relativePath":"b.txt")"))));
}

// Seen in the simulation: the records were rebuilt, and the user saved a file by replace; the removal queued
// the old item's trash and the saved file went up as new. The trash failed and waited for its retry while
// the upload ran: it found the name still taken by the removed item, took that for an earlier try of its own
// and went up as its next version, and the trash then took the saved file with it. The upload waits for the
// trash.
TEST_F(JobsTest, ANewFileWaitsForTheQueuedTrashOfTheItemRemovedFromItsPlace) {
  DriveJob trash = job(JobKind::Trash, "My Drive/a.txt", "n1");
  trash.next_at_ms = base::now_ms() + 2'000;  // failed once, waiting for its retry
  queue(trash);
  host_->user_write("My Drive/a.txt", "saved");
  queue(job(JobKind::Upload, "My Drive/a.txt"));
  pass();
  EXPECT_TRUE(service_.sent.empty());

  advance(2'000);
  service_.answer(200, R"({"nodeId":"n1","path":"/a.txt","name":"a.txt","nodeType":"FILE","version":1,)"
                       R"("sizeBytes":3})");
  service_.answer(200, R"({"trashed":1})");
  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(200,
                  R"({"results":[{"node":{"nodeId":"n2","path":"/a.txt","name":"a.txt","nodeType":"FILE",)"
                  R"("version":1,"sizeBytes":5,"sha256":")" +
                      base::sha256_hex("saved") + R"("}}]})");
  pass();
  ASSERT_GE(service_.sent.size(), 3u);
  EXPECT_THAT(service_.sent[1], ::testing::StartsWith("/quorveldb/drive/trash "));
  EXPECT_THAT(service_.sent[2], ::testing::StartsWith("/quorveldb/drive/uploads/create "));
  EXPECT_THAT(service_.sent[2], ::testing::Not(::testing::HasSubstr("overwriteNodeId")));
  EXPECT_EQ(row("n2", "t1").value_or(DriveNode{}).rel, "My Drive/a.txt");
  EXPECT_TRUE(all().empty());
}

// Seen in the simulation: the notice of a folder the user made was lost, and the upload of a file written into
// it made the folder on the service. The folder had no row here: the user's removal of it planned nothing for
// the file below it, and the feed's report of the folder made both again. The folder takes the service's.
TEST_F(JobsTest, AFolderWhoseNoticeWasLostTakesTheFolderTheUploadIntoItMade) {
  host_->user_make_folder("My Drive/Docs");
  batch({host_->user_write("My Drive/Docs/a.txt", "new")}, 1000);
  ASSERT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Upload, "My Drive/Docs/a.txt")));

  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(
      200,
      R"({"results":[{"node":{"nodeId":"n2","parentId":"f1","path":"/Docs/a.txt","name":"a.txt","nodeType":"FILE","version":1,"sizeBytes":3,"sha256":")" +
          base::sha256_hex("new") + R"("}}]})");
  pass();
  ASSERT_TRUE(row("f1"));
  EXPECT_EQ(row("f1")->rel, "My Drive/Docs");
  EXPECT_EQ(host_->stat("My Drive/Docs")->identity, "t1:f1");

  batch({host_->user_remove("My Drive/Docs")}, 5000);
  EXPECT_THAT(jobs(), ::testing::ElementsAre(job(JobKind::Trash, "My Drive/Docs", "f1")));
}

// Seen in the simulation: the user renamed a folder and made a folder inside it; the move failed and waited for
// its retry while the new folder went up. The service made the renamed folder again at its new path around the
// new one, the move then found its name taken and went up under a conflict name, and the folder made again kept
// rows with nothing here. The new folder goes up after the move, also when the records were rebuilt and the
// renamed folder had no row yet (its placeholder names the item that moves).
TEST_F(JobsTest, ANewFolderInsideAFolderWhoseMoveWaitsGoesUpAfterTheMove) {
  for (const bool rows_rebuilt : {false, true}) {
    SCOPED_TRACE(rows_rebuilt);
    const std::string folder = rows_rebuilt ? "f3" : "f1";
    const std::string made = rows_rebuilt ? "f4" : "f2";
    const std::string from = rows_rebuilt ? "My Drive/Notes" : "My Drive/Docs";
    const std::string name = rows_rebuilt ? "Old" : "Archive";
    const std::string to = "My Drive/" + name;
    synced_folder(folder, from);
    if (rows_rebuilt) {
      ASSERT_TRUE(drive_store_delete_node(store(), "t1", folder));
    }
    service_.sent.clear();
    batch({host_->user_rename(from, to), host_->user_make_folder(to + "/New")}, base::now_ms());
    ASSERT_THAT(jobs(), ::testing::IsSupersetOf({job(JobKind::Move, to, folder), job(JobKind::Mkdir, to + "/New")}));
    service_.fail("offline");  // the move
    pass();
    pass();  // the move waits for its retry
    EXPECT_THAT(service_.sent,
                ::testing::Not(::testing::Contains(::testing::StartsWith("/quorveldb/drive/mkdir "))));

    advance(120'000);
    service_.answer(200, R"({"moved":1})");
    service_.answer(200, fmt::format(R"({{"folders":[{{"nodeId":"{}","parentId":"{}","path":"/{}/New",)"
                                     R"("name":"New","nodeType":"FOLDER","version":1}}]}})",
                                     made, folder, name));
    pass();
    auto first = [&](std::string_view call) {
      return std::ranges::find_if(service_.sent, [&](const std::string& sent) { return sent.starts_with(call); });
    };
    ASSERT_NE(first("/quorveldb/drive/mkdir "), service_.sent.end());
    EXPECT_LT(first("/quorveldb/drive/move "), first("/quorveldb/drive/mkdir "));
    if (rows_rebuilt) continue;  // the rows come with the feed's report of the move
    ASSERT_TRUE(row(made));
    EXPECT_EQ(row(made)->rel, to + "/New");
  }
}

// Seen in the simulation: an edit's upload went up while the user's rename of the file waited in the queue.
// The answer still gave the item its old name, and the file was taken back there, away from where the user
// had just put it, until the move's echo brought it back.
TEST_F(JobsTest, AnUploadAnsweredWithTheOldNameLeavesTheFileWhereTheUserRenamedIt) {
  synced_file("n1", "My Drive/a.txt");
  batch({host_->user_write("My Drive/a.txt", "edited")}, 1000);
  batch({host_->user_rename("My Drive/a.txt", "My Drive/b.txt")}, 2000);
  ASSERT_THAT(jobs(), ::testing::Contains(job(JobKind::Move, "My Drive/b.txt", "n1")));

  service_.answer(200, R"({"uploads":[{"uploadId":"u1","url":"https://x/put"}]})");
  service_.answer(
      200, R"({"results":[{"node":{"nodeId":"n1","path":"/a.txt","name":"a.txt","nodeType":"FILE","version":4,"sizeBytes":6,"sha256":")" +
               base::sha256_hex("edited") + R"("}}]})");
  service_.fail("offline");  // the move waits
  pass();
  EXPECT_FALSE(host_->stat("My Drive/a.txt"));
  EXPECT_EQ(host_->read_range("My Drive/b.txt", 0, 100).value_or(""), "edited");
  ASSERT_TRUE(row("n1"));
  EXPECT_EQ(row("n1")->rel, "My Drive/b.txt");
  EXPECT_EQ(row("n1")->version, 4);
  const std::vector<DriveJob> left = jobs();
  ASSERT_THAT(left, SizeIs(1));
  EXPECT_EQ(left[0].kind, JobKind::Move);
}

// Seen in the simulation: an edit planned, the file then moved to another drive and a new file written at
// its old name, all before the pass. The edit's upload sent the new file onto the item on its way to the
// trash, and the trash took it with it.
TEST_F(JobsTest, AnEditOfAFileMovedToAnotherDriveNeverSendsWhatNowHoldsItsOldNameOntoItsItem) {
  synced_file("n1", "My Drive/a.txt");
  engine_.loop.pending_events = {host_->user_write("My Drive/a.txt", "edit"),
                                 host_->user_rename("My Drive/a.txt", "Team/a.txt"),
                                 host_->user_write("My Drive/a.txt", "new here")};
  drive_engine_local_batch(engine_, 1000);
  ASSERT_THAT(jobs(), ::testing::Contains(job(JobKind::Trash, "My Drive/a.txt", "n1")));
  pass();
  EXPECT_THAT(service_.sent,
              ::testing::Not(::testing::Contains(::testing::HasSubstr(R"("overwriteNodeId":"n1")"))));
  EXPECT_THAT(service_.sent,
              ::testing::Contains(::testing::AllOf(::testing::StartsWith("/quorveldb/drive/uploads/create "),
                                                   ::testing::HasSubstr(R"("basePath":"/")"),
                                                   ::testing::HasSubstr(R"("relativePath":"a.txt")"),
                                                   ::testing::HasSubstr(R"("tableId":"t1")"))));
}

TEST_F(JobsTest, AMoveMarksTheItemInSyncOnlyWhenItsNodeIsAndSendsAnEditNeverQueued) {
  synced_file("n1", "My Drive/a.txt");
  synced_file("n2", "My Drive/b.txt");
  synced_file("n3", "My Drive/c.txt");
  host_->user_write("My Drive/b.txt", "edited");
  ASSERT_TRUE(drive_store_set_node_state(store(), "t1", "n2", NodeState::Modified));
  host_->user_write("My Drive/c.txt", "edited, planned with its rename");
  for (const char* id : {"n1", "n2", "n3"})
    queue(job(JobKind::Move, std::string("My Drive/") + char('a' + (id[1] - '1')) + ".txt", id));
  pass();
  EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Upload, "My Drive/c.txt", "n3", 3)));
  EXPECT_TRUE(host_->stat("My Drive/a.txt")->in_sync);
  EXPECT_FALSE(host_->stat("My Drive/b.txt")->in_sync);
  EXPECT_FALSE(host_->stat("My Drive/c.txt")->in_sync);
  EXPECT_EQ(row("n3")->state, NodeState::Modified);
}

TEST_F(JobsTest, AReplaceLosingToANewerVersionKeepsTheLocalEdit) {
  synced_file("n2", "My Drive/a.txt", 4);
  ASSERT_TRUE(drive_store_delete_node(store(), "t1", "n2"));  // planned as a replace: the row went
  host_->user_write("My Drive/a.txt", "mine");
  DriveJob replace = job(JobKind::Replace, "My Drive/a.txt", "n2", 4, "n1");
  queue(replace);
  service_.answer(409, refusal("VERSION_CONFLICT"));
  service_.answer(200, R"({"nodeId":"n1","nodeType":"FILE","path":"/a.txt","version":6,"sizeBytes":5})");
  pass();
  EXPECT_THAT(all(), ElementsAre(::testing::Field(&DriveJob::kind, JobKind::Upload)));
  std::string kept = all()[0].rel;
  EXPECT_NE(kept, "My Drive/a.txt");
  EXPECT_EQ(host_->item(kept)->bytes, "mine");
  ASSERT_TRUE(row("n1"));
  EXPECT_EQ(row("n1")->version, 6);
  EXPECT_TRUE(host_->stat("My Drive/a.txt")->is_placeholder);
}

// The service took a newer version of the source after the replace was planned and put that one in place of
// the target. Bytes here that are still the planned ones are no edit: sent up, they went over the service's
// version. An edit here as well is kept beside it. A source with none of its data here (seen in the
// simulation) cannot be read: sent up, it failed without end.
TEST_F(JobsTest, AReplaceWhoseSourceChangedOnTheServiceKeepsTheServicesVersion) {
  // a.txt holds the bytes planned, b.txt was edited here since, c.txt is not on this computer.
  synced_file("s1", "My Drive/a.txt", 1);
  synced_file("s2", "My Drive/b.txt", 1);
  host_->user_write("My Drive/b.txt", "mine");
  dehydrated_file("s3", "My Drive/c.txt");
  const std::map<std::string, std::pair<std::string, std::string>> cases = {
      {"s1", {"a.txt", "n1"}}, {"s2", {"b.txt", "n2"}}, {"s3", {"c.txt", "n3"}}};
  for (const auto& [source, place] : cases) {
    ASSERT_TRUE(drive_store_delete_node(store(), "t1", source));  // planned as a replace: the row went
    const auto& [name, target] = place;
    DriveJob replace = job(JobKind::Replace, "My Drive/" + name, source, 4, target);
    replace.source_sha256 = base::sha256_hex("old");
    queue(replace);
    service_.answer(200, fmt::format(R"({{"node":{{"nodeId":"{}","nodeType":"FILE","path":"/{}","version":5,)"
                                     R"("sizeBytes":6,"sha256":"{}"}}}})",
                                     target, name, base::sha256_hex("theirs")));
  }
  pass();
  for (const auto& [target, rel] : {std::pair{"n1", "My Drive/a.txt"}, std::pair{"n2", "My Drive/b.txt"},
                                    std::pair{"n3", "My Drive/c.txt"}}) {
    SCOPED_TRACE(rel);
    ASSERT_TRUE(row(target));
    EXPECT_EQ(row(target)->sha256, base::sha256_hex("theirs"));
    EXPECT_EQ(row(target)->state, NodeState::Synced);
    std::optional<LocalMeta> placed = host_->stat(rel);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->identity, std::string("t1:") + target);
    EXPECT_TRUE(placed->in_sync);
    EXPECT_FALSE(host_->item(rel)->bytes);
  }
  ASSERT_THAT(all(), ElementsAre(::testing::Field(&DriveJob::kind, JobKind::Upload)));
  EXPECT_NE(all()[0].rel, "My Drive/b.txt");
  EXPECT_EQ(host_->item(all()[0].rel)->bytes, "mine");
}

}  // namespace
}  // namespace quorvel::drive
