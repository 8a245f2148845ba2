// The Drive engine's task against the fake service over real sockets, an in-memory Drive folder, a real
// store file and the manual clock.

#include "drive_engine_fixture.hpp"
#include "src/drive/engine/job_store.hpp"

namespace quorvel::testing {
namespace {

using drive::EngineState;

// start() alone brings both files into the folder, in sync, and reports UpToDate.
TEST_F(DriveEngineTest, TheFirstTurnsBringTheDriveIntoTheFolderAndFollowItsFeed) {
  const std::string a = fake().put_file("t1", "/a.txt", "alpha");
  fake().put_file("t1", "/F/b.txt", "beta");
  start();
  // An identity is the table id and the node id joined by a colon.
  EXPECT_EQ(host->stat("My Drive/a.txt")->identity, "t1:" + a);
  EXPECT_TRUE(host->stat("My Drive/F/b.txt")->in_sync);
  EXPECT_EQ(last_status()->state, EngineState::UpToDate);

  fake().put_file("t1", "/c.txt", "gamma");
  // Trashing a on the service removes its local copy after the Refresh, and the host refuses none
  // of the engine's operations.
  fake().trash("t1", a);
  send({drive::DriveEngineMsg::Refresh{}});
  turn();
  EXPECT_TRUE(host->stat("My Drive/c.txt"));
  EXPECT_FALSE(host->stat("My Drive/a.txt"));
  EXPECT_TRUE(host->refused().empty());
}

TEST_F(DriveEngineTest, StopEndsTheTaskOnlyWithTheFlagAndDroppedSendersEndItToo) {
  start();
  log::Capture capture;
  send({drive::DriveEngineMsg::Stop{}});
  turn();
  // A Stop message alone doesn't end the task. It ends only once stop_requested is set; after that
  // the sender reports closed and the stop line is logged exactly once.
  EXPECT_FALSE(capture.contains(log::Level::info, drive::kEngineLogTarget, "drive: sync engine stopped"));
  EXPECT_FALSE(sender->is_closed());

  shared->stop_requested = true;
  send({drive::DriveEngineMsg::Stop{}});
  turn();
  EXPECT_TRUE(sender->is_closed());
  EXPECT_EQ(capture.messages(log::Level::info, drive::kEngineLogTarget),
            std::vector<std::string>{"drive: sync engine stopped"});
}

TEST_F(DriveEngineTest, DroppingEverySenderEndsTheTask) {
  start();
  log::Capture capture;
  // With its only sender dropped, the task ends without the flag.
  sender.reset();
  turn();
  EXPECT_TRUE(capture.contains(log::Level::info, drive::kEngineLogTarget, "drive: sync engine stopped"));
}

TEST_F(DriveEngineTest, PausedMakesNoCallsAndWaitsForMessagesOnly) {
  start();
  send({drive::DriveEngineMsg::SetPaused{true}});
  turn();
  EXPECT_EQ(last_status()->state, EngineState::Paused);
  const std::size_t calls = drive_calls();
  // While paused the engine wakes only every 60 s, and ten minutes pass without a single Drive
  // call.
  EXPECT_EQ(next_wait(), std::optional<base::nanoseconds>(60s));  // no 50 ms wake-ups
  turn(10min);
  EXPECT_EQ(drive_calls(), calls);

  // Pause and unpause in one batch: unpaused, and the feed is read at once.
  send({drive::DriveEngineMsg::SetPaused{true}});
  // Within one batch, the last SetPaused wins.
  send({drive::DriveEngineMsg::SetPaused{false}});
  turn();
  EXPECT_EQ(last_status()->state, EngineState::UpToDate);
  EXPECT_GT(service.count("/quorveldb/drive/changes"), 0u);
  EXPECT_GT(drive_calls(), calls);
}

TEST_F(DriveEngineTest, APolicyAgainstDesktopSyncBlocksTheEngineForTheRun) {
  // With desktop sync disabled by policy, neither a Refresh nor 30 minutes of turns makes a Drive
  // call.
  fake().set_policy({{"mountEnabled", true}, {"desktopSyncEnabled", false}});
  start();
  EXPECT_EQ(last_status()->state, EngineState::BlockedByAdmin);
  const std::size_t calls = drive_calls();
  EXPECT_EQ(next_wait(), std::optional<base::nanoseconds>(60s));
  send({drive::DriveEngineMsg::Refresh{}});
  turn(30min);
  EXPECT_EQ(drive_calls(), calls);
}

TEST_F(DriveEngineTest, OfflineAndSignedOutAreNoErrorText) {
  // Dropping the roots and change calls looks like no connection: the engine goes Offline with no
  // error text.
  for (const char* path : {"/quorveldb/drive/desktop/roots", "/quorveldb/drive/changes"})
    service.behave(path, fake::Behaviour::drop());
  start();
  EXPECT_EQ(last_status()->state, EngineState::Offline);
  EXPECT_FALSE(last_status()->last_error);
}

TEST_F(DriveEngineTest, AMalformedPageIsABadResponseAndTheEngineKeepsTurning) {
  start();
  // Only one reply is bad; the next Refresh gets a real page and brings in later.txt.
  service.behave("/quorveldb/drive/changes",
                 fake::Behaviour::answer(fake::Reply::json(200, {{"changes", 7}})), 1);
  send({drive::DriveEngineMsg::Refresh{}});
  turn();
  ASSERT_TRUE(last_status()->last_error);
  EXPECT_EQ(last_status()->state, EngineState::Error);
  fake().put_file("t1", "/later.txt", "x");
  send({drive::DriveEngineMsg::Refresh{}});
  turn();
  EXPECT_TRUE(host->stat("My Drive/later.txt"));
  EXPECT_EQ(last_status()->state, EngineState::Error);  // a later success does not clear it
}

TEST_F(DriveEngineTest, AfterAResetEventsWaitForTheRelistWhichRestoresTheRows) {
  const std::string a = fake().put_file("t1", "/a.txt", "alpha");
  ASSERT_TRUE(host->create_folder("My Drive"));
  ASSERT_TRUE(
      host->create_placeholder("My Drive/a.txt", drive::PlaceholderRecord{a, "t1", 5, 0, false, false}));
  host->user_write("My Drive/mine.txt", "local only");
  // The reset lost the base versions: an edited placeholder is kept aside, a stale one brought up to date.
  const std::string b = fake().put_file("t1", "/b.txt", "beta-new");
  ASSERT_TRUE(
      host->create_placeholder("My Drive/b.txt", drive::PlaceholderRecord{b, "t1", 4, 0, false, false}));
  host->user_write("My Drive/b.txt", "edited");
  // c's placeholder says 2 bytes while the service holds the 9 bytes of "gamma-new", so the relist
  // has to refresh it.
  const std::string c = fake().put_file("t1", "/c.txt", "gamma-new");
  ASSERT_TRUE(
      host->create_placeholder("My Drive/c.txt", drive::PlaceholderRecord{c, "t1", 2, 0, false, false}));
  log::Capture capture;
  // start(true) takes the records-reset path whatever the store file reports.
  start(true);
  // The conflict copy's name joins the fixture's device name and its fixed date.
  EXPECT_EQ(host->item("My Drive/b (conflict DESK01 2026-03-05).txt")->bytes, "edited");
  EXPECT_TRUE(host->stat("My Drive/b.txt")->in_sync);
  EXPECT_EQ(host->stat("My Drive/c.txt")->size, 9);
  // The kept copy was queued and has gone up.
  EXPECT_EQ(drive::drive_store_job_counts(*shared->store).value_or(-1), 0);
  auto kept = fake().id_at("t1", "/b (conflict DESK01 2026-03-05).txt");
  ASSERT_TRUE(kept);
  EXPECT_EQ(fake().content("t1", *kept), "edited");
  EXPECT_TRUE(capture.contains(log::Level::info, drive::kEngineLogTarget,
                               "drive: local records were reset; relisting everything"));
  // The relist restores a's row at its existing path, and the local-only file is left as it was.
  auto row = drive::drive_store_node_by_id(*shared->store, "t1", a);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->rel, "My Drive/a.txt");
  EXPECT_EQ(host->item("My Drive/mine.txt")->bytes, "local only");
  // The check finds nothing stale to remove.
  EXPECT_TRUE(capture.contains(log::Level::info, drive::kEngineLogTarget,
                               "drive: checked 1 drive(s) against the server (0 stale item(s) removed)"));
}

}  // namespace
}  // namespace quorvel::testing
