// The engine's task stopping with local work not yet planned.

#include <gmock/gmock.h>

#include <fmt/format.h>

#include "engine_fixture.hpp"
#include "src/drive/engine/engine.hpp"

namespace quorvel::drive {
namespace {

using ::testing::ElementsAre;

class EngineStopTest : public testing::JobPassFixture {
 protected:
  // Moves the clock in steps, letting the task run each turn that falls due.
  void wait(int64_t ms) {
    for (int64_t gone = 0; gone < ms; gone += 500) {
      advance(500);
      rt.settle();
    }
  }
};

// Seen in the simulation: the program stopped a few seconds after the user deleted a file; the removal,
// still waiting out its ten seconds in memory, went with the task, and the file stayed on the service.
TEST_F(EngineStopTest, LocalWorkStillWaitingWhenTheTaskStopsGoesToTheQueue) {
  synced_file("n1", "My Drive/gone.txt");
  synced_file("n2", "My Drive/also.txt");
  service_.down = DriveRequestFailure{"offline", "down"};
  DriveEngineHandle handle = drive_engine_start(rt, shared_);
  rt.settle();
  wait(3000);

  handle.sender.send(DriveEngineMsg{DriveEngineMsg::Local{host_->user_remove("My Drive/gone.txt")}});
  wait(3000);  // planned: the removal waits out its window
  handle.sender.send(DriveEngineMsg{DriveEngineMsg::Local{host_->user_remove("My Drive/also.txt")}});
  rt.settle();  // not yet planned

  shared_->stop_requested = true;
  handle.sender.send(DriveEngineMsg{DriveEngineMsg::Stop{}});
  rt.settle();
  EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Trash, "My Drive/gone.txt", "n1"),
                                  job(JobKind::Trash, "My Drive/also.txt", "n2")));
}

// Seen in the simulation: the store's records were rebuilt at a start whose roots call failed, so the relist
// waited; the user removed and renamed files meanwhile, and the program stopped before the relist ran. The
// held changes went with the task; the next start's relist made the removed file again, and the renamed one
// at its old place as well.
TEST_F(EngineStopTest, RemovalsAndRenamesHeldByARelistGoToTheQueueAtAStop) {
  for (const char* id : {"n1", "n2", "n3"})
    ASSERT_TRUE(host_->create_placeholder(fmt::format("My Drive/{}.txt", id),
                                          PlaceholderRecord{id, "t1", 3, 0, false, false}));
  shared_->records_reset = true;
  service_.down = DriveRequestFailure{"offline", "down"};
  DriveEngineHandle handle = drive_engine_start(rt, shared_);
  rt.settle();
  wait(3000);

  for (LocalEvent event :
       {host_->user_remove("My Drive/n1.txt"), host_->user_rename("My Drive/n2.txt", "My Drive/b.txt"),
        host_->user_rename("My Drive/n3.txt", "My Drive/c.txt")})
    handle.sender.send(DriveEngineMsg{DriveEngineMsg::Local{event}});
  // A file the user then puts where one stood and removes again is not the item the scan saw there.
  host_->user_write("My Drive/n3.txt", "another");
  handle.sender.send(DriveEngineMsg{DriveEngineMsg::Local{LocalChanged{"My Drive/n3.txt"}}});
  handle.sender.send(DriveEngineMsg{DriveEngineMsg::Local{host_->user_remove("My Drive/n3.txt")}});
  wait(5000);
  ASSERT_TRUE(jobs().empty()) << "the relist holds them";

  shared_->stop_requested = true;
  handle.sender.send(DriveEngineMsg{DriveEngineMsg::Stop{}});
  rt.settle();
  EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Trash, "My Drive/n1.txt", "n1"),
                                  job(JobKind::Move, "My Drive/b.txt", "n2"),
                                  job(JobKind::Move, "My Drive/c.txt", "n3")));
}

// Seen in the simulation: the records were rebuilt at a start whose roots call failed. Nothing is relisted and
// no local change is planned until a roots check goes through; asked again only ten minutes later, the
// user's changes waited all that time, and a stop in between left them to the next start. While the relist
// waits the roots are asked for again soon; otherwise a failed check waits for its usual round.
TEST_F(EngineStopTest, AFailedRootsCallIsAskedAgainSoonOnlyWhileARelistWaitsForIt) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset);
    shared_->records_reset = reset;
    service_.sent.clear();
    service_.down = DriveRequestFailure{"offline", "down"};
    DriveEngineHandle handle = drive_engine_start(rt, shared_);
    rt.settle();
    wait(40000);
    const auto roots_calls = std::ranges::count_if(
        service_.sent, [](const std::string& call) { return call.starts_with("/quorveldb/drive/desktop/roots "); });
    EXPECT_EQ(roots_calls, reset ? 3 : 1);
    shared_->stop_requested = true;
    handle.sender.send(DriveEngineMsg{DriveEngineMsg::Stop{}});
    rt.settle();
    shared_->stop_requested = false;
  }
}

// Seen in the simulation: the program stopped right after the user renamed a file, and the next start rebuilt
// the records; the user then removed the file's folder. The scan noted the renamed file (out of sync, all its
// bytes here) by size and time alone, which never match the service's, so the folder's trash took the item
// for one the service changed since and moved it out: the removed file came back. Its bytes are noted.
TEST_F(EngineStopTest, AFolderRemovedDuringARelistNotesTheBytesOfAFileRenamedInIt) {
  ASSERT_TRUE(host_->create_placeholder("My Drive/P", PlaceholderRecord{"p", "t1", 0, 0, true, false}));
  host_->user_write("My Drive/P/notes.md", "mine");
  ASSERT_TRUE(
      host_->convert_to_placeholder("My Drive/P/notes.md", PlaceholderRecord{"a", "t1", 4, 0, false, false}));
  (void)host_->user_rename("My Drive/P/notes.md", "My Drive/P/A.TXT");
  ASSERT_FALSE(host_->stat("My Drive/P/A.TXT")->in_sync);
  shared_->records_reset = true;
  service_.down = DriveRequestFailure{"offline", "down"};
  DriveEngineHandle handle = drive_engine_start(rt, shared_);
  rt.settle();
  wait(3000);

  handle.sender.send(DriveEngineMsg{DriveEngineMsg::Local{host_->user_remove("My Drive/P")}});
  wait(3000);
  shared_->stop_requested = true;
  handle.sender.send(DriveEngineMsg{DriveEngineMsg::Stop{}});
  rt.settle();
  EXPECT_THAT(jobs(), ElementsAre(job(JobKind::Trash, "My Drive/P", "p")));
  auto noted = drive_store_trash_content(store(), "t1", "p");
  ASSERT_TRUE(noted);
  ASSERT_TRUE(noted->contains("a"));
  EXPECT_EQ(noted->at("a").sha256, base::sha256_hex("mine"));
}

// Seen in the simulation: the process ended (a crash, no stop) a few seconds after the user deleted a file,
// with the removal still in memory; the next start found only what was there, and its check brought the
// file back. A start now takes a stored item its folder no longer shows for a removal. An item the Drive
// folder shows at another place was moved, a folder it could not list tells nothing, and a root folder
// missing at the start (a disk not there) removes nothing of what the service holds.
TEST_F(EngineStopTest, AStartTakesWhatTheFoldersNoLongerShowForRemovals) {
  synced_file("n1", "My Drive/gone.txt");
  synced_file("n2", "My Drive/kept.txt");
  synced_folder("n3", "My Drive/F");
  synced_file("n4", "My Drive/F/moved.txt");
  synced_folder("n5", "My Drive/Unread");
  synced_file("n6", "My Drive/Unread/x.txt");
  synced_file("n7", "Team/t.txt", 3, "t2");
  synced_folder("n8", "My Drive/Old");
  synced_file("n9", "My Drive/Old/in.txt");
  host_->user_remove("My Drive/gone.txt");
  host_->user_rename("My Drive/F/moved.txt", "My Drive/moved.txt");
  host_->user_rename("My Drive/Old", "My Drive/New");
  host_->fail(testing::MemoryDriveHost::Op::ListDir, "My Drive/Unread");
  host_->user_remove("Team/t.txt");
  host_->user_remove("Team");
  service_.down = DriveRequestFailure{"offline", "down"};

  DriveEngineHandle handle = drive_engine_start(rt, shared_);
  rt.settle();
  wait(15000);
  // The job pass has tried them against the service, which is down: what counts is what is queued.
  std::vector<std::string> queued;
  for (const DriveJob& j : jobs())
    queued.push_back(fmt::format("{} {} {}", job_kind_text(j.kind), j.rel, j.node_id.value_or("-")));
  EXPECT_THAT(queued, ::testing::UnorderedElementsAre("move My Drive/moved.txt n4", "move My Drive/New n8",
                                                      "trash My Drive/gone.txt n1"));
  EXPECT_EQ(row("n9")->rel, "My Drive/New/in.txt");
  EXPECT_TRUE(row("n2"));
  EXPECT_TRUE(row("n6"));
  EXPECT_TRUE(row("n7", "t2"));

  shared_->stop_requested = true;
  handle.sender.send(DriveEngineMsg{DriveEngineMsg::Stop{}});
  rt.settle();
}

}  // namespace
}  // namespace quorvel::drive
