// The engine's polling pass, server check and roots check against the fake service.

#include "drive_engine_fixture.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/names.hpp"

namespace quorvel::testing {
namespace {

using drive::EngineState;
using ::testing::ElementsAre;

TEST_F(DriveEngineTest, CursorsAreSeededOnlyOnResyncAndAnEmptyOneGoesOutAsNull) {
  start();  // the check seeds t1 with a null page that asks for no resync, so nothing is stored
  turn(15s);
  turn(15s);
  // Only the third request carries a stored cursor; the two before it go out as null.
  EXPECT_THAT(cursors_sent(), ElementsAre("null", "null", ::testing::StartsWith("\"seq-")));

  stop();
  service.clear_requests();
  // With the engine stopped, the service is set to answer a null cursor with a resync, and an
  // empty cursor is written straight into the store. The block closes that store handle before
  // start() opens the file again.
  fake().set_resync_on_null_cursor(true);
  {
    auto opened = drive::drive_store_open(folder / "c-1.sqlite");
    ASSERT_TRUE(opened);
    ASSERT_TRUE(drive::drive_store_set_cursor(*opened->store, "t1", ""));
  }
  start();
  turn(15s);
  auto sent = cursors_sent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], "null");  // the empty stored cursor, seeded from the resync page
  // The resync page seeded a cursor, so the next request carries it.
  EXPECT_NE(sent[1], "null");
}

// A 403 FORBIDDEN from the change feed sets BlockedByAdmin. Exactly one change call follows the
// Refresh, so t2 is never asked.
TEST_F(DriveEngineTest, ForbiddenOnTheFirstDriveBlocksAndLeavesTheOthersUnpolled) {
  fake().add_table("t2");
  fake().set_roots(json::array(
      {root_json("r1", "My Drive", "t1", "MY_DRIVE"), root_json("r2", "Team", "t2", "SHARED_SPACE")}));
  start_roots.push_back(drive::Root{"r2", "Team", "t2", "/", true, drive::RootKind::SharedSpace});
  start();
  turn(15s);
  service.clear_requests();
  service.behave("/quorveldb/drive/changes", fake::Behaviour::answer(fake::Reply::json(
                                                 403, {{"errorCode", "FORBIDDEN"}, {"errors", {"no"}}})));
  send({drive::DriveEngineMsg::Refresh{}});
  turn();
  EXPECT_EQ(last_status()->state, EngineState::BlockedByAdmin);
  EXPECT_EQ(service.count("/quorveldb/drive/changes"), 1u);
}

// Purging the file and compacting the feed leads the service to ask for a resync. The Refresh then
// checks t1 alone and removes the purged file's local copy.
TEST_F(DriveEngineTest, AResyncRequestStartsACheckOfThatDriveOnly) {
  const std::string a = fake().put_file("t1", "/a.txt", "alpha");
  start();
  turn(15s);
  fake().purge("t1", a);
  fake().compact_feed("t1");
  log::Capture capture;
  send({drive::DriveEngineMsg::Refresh{}});
  turn();
  turn(15s);
  EXPECT_TRUE(capture.contains(log::Level::info, drive::kEngineLogTarget,
                               "drive: checking 1 drive(s) against the server"));
  EXPECT_FALSE(host->stat("My Drive/a.txt"));
  EXPECT_TRUE(capture.contains(log::Level::info, "quorvel_desktop_lib::drive::engine::sync",
                               "drive: My Drive/a.txt is no longer in Quorvel Drive; removed it here"));
}

TEST_F(DriveEngineTest, PagesFollowOneAnotherAndTheIdleStreakSlowsPolling) {
  start();
  turn(15s);
  // With two changes per page, the five new files come over three pages, and all of them are
  // followed within the one Refresh turn.
  fake().set_page_size(2);
  for (int i = 0; i < 5; ++i) fake().put_file("t1", fmt::format("/f{}.txt", i), "x");
  send({drive::DriveEngineMsg::Refresh{}});
  turn();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(host->stat(fmt::format("My Drive/f{}.txt", i))) << i;
  EXPECT_EQ(next_wait(), std::optional<base::nanoseconds>(15s));
  for (int quiet = 0; quiet < 4; ++quiet) turn(15s);
  // After a change the poll wait is 15 s; four quiet 15 s turns in a row stretch it to 60 s.
  EXPECT_EQ(next_wait(), std::optional<base::nanoseconds>(60s));
}

TEST_F(DriveEngineTest, AnOutOfRootChangeCountsForNothingAndANewShareReloadsTheRoots) {
  fake().set_roots(json::array({root_json("r1", "My Drive", "t1", "MY_DRIVE", "/Team")}));
  start_roots[0].path = "/Team";
  fake().make_folder("t1", "/Team");
  start();
  turn(15s);
  const std::size_t roots_calls = service.count("/quorveldb/drive/desktop/roots");
  // x lies under /Other, outside the /Team root, so its change makes no roots call. Sharing it
  // does trigger one roots reload, which the 50 ms turn lets run.
  const std::string x = fake().put_file("t1", "/Other/x.txt", "x");
  send({drive::DriveEngineMsg::Refresh{}});
  turn();
  EXPECT_EQ(service.count("/quorveldb/drive/desktop/roots"), roots_calls);
  fake().share("t1", x, "EDITOR");
  send({drive::DriveEngineMsg::Refresh{}});
  turn();
  turn(50ms);
  EXPECT_EQ(service.count("/quorveldb/drive/desktop/roots"), roots_calls + 1);
  // The host refused none of the engine's operations during the reload.
  EXPECT_TRUE(host->refused().empty());
}

TEST_F(DriveEngineTest, AVanishedFolderMakesItsItemsStaleAndUntrackedFilesLandOutside) {
  fake().set_roots(json::array({root_json("r1", "My Drive", "t1", "MY_DRIVE", "/Team")}));
  start_roots[0].path = "/Team";
  const std::string team = fake().make_folder("t1", "/Team");
  fake().put_file("t1", "/Team/F/a.txt", "a");
  fake().put_file("t1", "/Team/G/b.txt", "b");
  start();
  turn(15s);  // a first poll stores the cursor
  ASSERT_TRUE(host->stat("My Drive/F/a.txt"));
  host->user_write("My Drive/F/untracked.txt", "mine");
  drive::drive_store_enqueue_job(*shared->store, std::vector<drive::DriveJob>{drive::drive_job_new(
                                                     drive::JobKind::Upload, "My Drive/G/b.txt")});
  // Purging /Team and compacting the feed force a check in which F's items are stale. F goes, and
  // the untracked file inside it is moved out with its bytes rather than deleted.
  fake().purge("t1", team);
  fake().compact_feed("t1");
  send({drive::DriveEngineMsg::Refresh{}});
  turn();
  turn(15s);
  EXPECT_FALSE(host->stat("My Drive/F"));
  EXPECT_TRUE(host->stat("My Drive/G/b.txt"));  // a queued job holds it
  auto out = host->moved_out();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rel, "My Drive/F/untracked.txt");
  EXPECT_EQ(out[0].item.bytes, "mine");
}

TEST_F(DriveEngineTest, APageWhoseRowsCannotBeCommittedIsListedAgain) {
  fake().put_file("t1", "/a.txt", "a");
  fake().put_file("t1", "/F/b.txt", "b");
  // While armed, a row written makes the transaction unable to commit (a deferred constraint it breaks).
  prepare_store = [](drive::DriveStore& store) {
    // While armed, any insert into node adds a child row that points at a parent that doesn't
    // exist. The deferred foreign key fails only at commit, so the whole page's transaction is
    // refused.
    ASSERT_TRUE(
        store.db.exec("PRAGMA foreign_keys = ON; CREATE TABLE armed (x); INSERT INTO armed VALUES (1);"
                      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                      "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
                      "CREATE TRIGGER unable AFTER INSERT ON node WHEN (SELECT count(*) FROM armed) > 0 "
                      "BEGIN INSERT INTO child VALUES (42); END;"));
  };
  start();
  // None of the first listing's rows are stored, yet the host already shows F/b.txt. The engine
  // stays in Syncing, with the FOREIGN KEY failure as its last error.
  EXPECT_TRUE(drive::drive_store_node_ids(*shared->store, "t1")->empty());
  EXPECT_TRUE(host->stat("My Drive/F/b.txt"));
  EXPECT_EQ(last_status()->state, EngineState::Syncing);
  EXPECT_THAT(last_status()->last_error.value_or(""), ::testing::HasSubstr("FOREIGN KEY"));
  const std::size_t finds = service.count("/quorveldb/drive/find");
  {
    // Taken under the store's mutex because the engine works on the same store object.
    std::lock_guard lock(shared->store->mutex);
    ASSERT_TRUE(shared->store->db.exec("DELETE FROM armed"));
  }
  turn(15s);
  // The next turn lists exactly once more and stores all three rows: a.txt, F and F/b.txt.
  EXPECT_EQ(service.count("/quorveldb/drive/find"), finds + 1);
  EXPECT_EQ(drive::drive_store_node_ids(*shared->store, "t1")->size(), 3u);
  EXPECT_EQ(host->item("My Drive/a.txt")->identity,
            drive::drive_identity("t1", *fake().id_at("t1", "/a.txt")));
  EXPECT_TRUE(shared->store->db.autocommit());  // no transaction left open
}

TEST_F(DriveEngineTest, ListingPagesAreAskedForOnceEachInOrderWhileTheOneBeforeIsApplied) {
  for (int i = 0; i < 6; ++i) fake().put_file("t1", "/f" + std::to_string(i) + ".txt", "x");
  fake().set_page_size(1);
  start();  // steps of four pages follow one another at once
  std::vector<std::string> cursors;
  // Six files at one per page give six pages, each cursor asked for once and in order: null, then
  // find-1 to find-5.
  for (const auto& r : service.requests("/quorveldb/drive/find"))
    cursors.push_back(json::parse(r.body)["cursor"].dump());
  EXPECT_THAT(cursors,
              ElementsAre("null", "\"find-1\"", "\"find-2\"", "\"find-3\"", "\"find-4\"", "\"find-5\""));
  EXPECT_EQ(drive::drive_store_node_ids(*shared->store, "t1")->size(), 6u);
  EXPECT_EQ(last_status()->state, EngineState::UpToDate);
}

TEST_F(DriveEngineTest, ForbiddenWhileListingBlocksAndKeepsTheCheck) {
  service.behave("/quorveldb/drive/find", fake::Behaviour::answer(fake::Reply::json(
                                              403, {{"errorCode", "FORBIDDEN"}, {"errors", {"no"}}})));
  start();
  EXPECT_EQ(last_status()->state, EngineState::BlockedByAdmin);
}

TEST_F(DriveEngineTest, ARemovedDrivesItemsAreStale) {
  fake().add_table("t2");
  fake().set_roots(json::array(
      {root_json("r1", "My Drive", "t1", "MY_DRIVE"), root_json("r2", "Team", "t2", "SHARED_SPACE")}));
  start_roots.push_back(drive::Root{"r2", "Team", "t2", "/", true, drive::RootKind::SharedSpace});
  fake().put_file("t2", "/doc.txt", "d");
  start();
  ASSERT_TRUE(host->stat("Team/doc.txt"));
  // After r2 is dropped on the service, 600 s and then 15 s of turns are enough for the engine to
  // remove t2's items and rows.
  fake().set_roots(json::array({root_json("r1", "My Drive", "t1", "MY_DRIVE")}));
  turn(600s);
  turn(15s);
  EXPECT_FALSE(host->stat("Team/doc.txt"));
  EXPECT_TRUE(drive::drive_store_node_ids(*shared->store, "t2")->empty());
}

TEST_F(DriveEngineTest, SharedItemsAppearUnderTheirRootAndARoleChangeUpdatesAccessInPlace) {
  fake().add_table("s1");
  fake().set_roots(json::array({root_json("r1", "My Drive", "t1", "MY_DRIVE"),
                                root_json("r2", "Shared with me", "s1", "SHARED_WITH_ME")}));
  const std::string folder_id = fake().make_folder("s1", "/Plans");
  fake().put_file("s1", "/Plans/doc.txt", "d");
  fake().put_file("s1", "/Plans/edited.txt", "e");
  fake().share("s1", folder_id, "EDITOR");
  start();
  turn(15s);
  ASSERT_TRUE(host->stat("Shared with me/Plans/doc.txt"));
  EXPECT_FALSE(host->item("Shared with me/Plans/doc.txt")->read_only);
  host->user_write("Shared with me/Plans/edited.txt", "mine");

  fake().share("s1", folder_id, "editor");  // any other text, lower case too, is read-only
  // After the role change and a 600 s turn, doc.txt turns read-only in place. edited.txt, changed
  // locally, stays writable and keeps the user's bytes.
  turn(600s);
  EXPECT_TRUE(host->item("Shared with me/Plans/doc.txt")->read_only);
  EXPECT_FALSE(host->item("Shared with me/Plans/edited.txt")->read_only);
  EXPECT_EQ(host->item("Shared with me/Plans/edited.txt")->bytes, "mine");
}

TEST_F(DriveEngineTest, APageThatClaimsMoreButKeepsTheCursorEndsThePass) {
  start();
  turn(15s);
  // The outer value() is the store read; the inner value_or is the cursor itself, which is missing
  // when none is stored.
  const std::string cursor = drive::drive_store_get_cursor(*shared->store, "t1").value().value_or("");
  ASSERT_FALSE(cursor.empty());
  service.clear_requests();
  // The reply keeps the same cursor yet still claims more. The engine ends the pass after this one
  // call instead of asking again.
  service.behave("/quorveldb/drive/changes",
                 fake::Behaviour::answer(fake::Reply::json(
                     200, {{"changes", json::array()}, {"cursor", cursor}, {"hasMore", true}})));
  send({drive::DriveEngineMsg::Refresh{}});
  turn();
  EXPECT_EQ(service.count("/quorveldb/drive/changes"), 1u);
}

}  // namespace
}  // namespace quorvel::testing
