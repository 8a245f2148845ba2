#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "drive_engine/store_fixture.hpp"
#include "src/drive/engine/job_store.hpp"

namespace quorvel::drive {
namespace {

using ::testing::ElementsAre;
using testing::StoreFixture;

using StoreOpenTest = StoreFixture;

int64_t user_version(DriveStore& store) {
  auto stmt = store.db.statement({"version", "PRAGMA user_version"});
  EXPECT_TRUE(stmt && stmt->step().value_or(false));
  return stmt->read_i64(0).value_or(-1);
}

// Writes a file as an older or newer program left it: a node table of its own shape and one queued job.
void write_foreign_store(const std::filesystem::path& file, int version) {
  auto db = sql::Connection::open(file);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(
      "CREATE TABLE node (id TEXT, path TEXT);"
      "INSERT INTO node VALUES ('n1', 'old/path');"
      "CREATE TABLE cursor (table_id TEXT PRIMARY KEY, cursor TEXT NOT NULL);"
      "INSERT INTO cursor VALUES ('t1', 'c-old');"
      "CREATE TABLE job (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, rel TEXT NOT NULL, "
      "node_id TEXT, table_id TEXT, expected_version INTEGER, target TEXT, attempts INTEGER NOT NULL "
      "DEFAULT 0, next_at_ms INTEGER NOT NULL DEFAULT 0, last_error TEXT);"
      "INSERT INTO job (kind, rel) VALUES ('upload', 'Drive/a.txt');"));
  if (version) {
    ASSERT_TRUE(db->exec(fmt::format("PRAGMA user_version = {}", version).c_str()));
  }
}

TEST_F(StoreOpenTest, EmptyFileGetsTheSchemaWithoutAReset) {
  bool reset = true;
  DriveStore& store = open(&reset);
  EXPECT_FALSE(reset);
  // A fresh file ends at version 2 with no reset reported, unlike a rebuilt file, which stays at 1
  // until its relist is marked.
  EXPECT_EQ(user_version(store), 2);
  EXPECT_EQ(drive_store_job_counts(store).value(), 0);
  EXPECT_EQ(drive_store_node_by_rel(store, "x").value(), std::nullopt);

  // Opening again is a no-op.
  store_.reset();
  open(&reset);
  EXPECT_FALSE(reset);
}

TEST_F(StoreOpenTest, OldAndNewerLayoutsRebuildRecordsAndKeepJobs) {
  // Versions 0 and 1 stand for older layouts and 3 for a newer one. Each must rebuild the node and
  // cursor records while the queued job survives.
  for (int version : {0, 1, 3}) {
    SCOPED_TRACE(version);
    // Closes the previous iteration's store before its file is removed and rewritten.
    store_.reset();
    std::filesystem::remove(file());
    write_foreign_store(file(), version);
    log::Capture capture;
    bool reset = false;
    DriveStore& store = open(&reset);
    EXPECT_TRUE(reset);
    EXPECT_EQ(user_version(store), 1);  // until the relist has run to its end
    EXPECT_EQ(drive_store_get_cursor(store, "t1").value(), std::nullopt);
    auto jobs = drive_store_due_jobs(store, 0, 10);
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_EQ((*jobs)[0].rel, "Drive/a.txt");
    // The rebuilt node table accepts the id n1 that the foreign table also held.
    ASSERT_TRUE(drive_store_upsert_node(store, node("n1", "Drive/a.txt")));
    // Only the newer layout logs one info message at the engine target; the older layouts log
    // none.
    EXPECT_EQ(capture.messages(log::Level::info, kEngineLogTarget).size(), version == 3 ? 1u : 0u);
  }
}

// Seen in the simulation: the engine restarted before the relist after a reset had finished, took the
// half-filled records for the drives' state, and queued every placeholder it found without a row as a new
// file to upload.
TEST_F(StoreOpenTest, RecordsRebuiltButNotYetRelistedAreRebuiltAgainAtTheNextOpening) {
  // Version 1 forces a rebuild at the first opening.
  write_foreign_store(file(), 1);
  bool reset = false;
  open(&reset);
  ASSERT_TRUE(reset);
  ASSERT_TRUE(drive_store_upsert_node(*store_, node("n1", "Drive/a.txt")));
  // This row and cursor are written after the rebuild but before drive_store_mark_relisted, so
  // they are not yet taken as the drives' state.
  ASSERT_TRUE(drive_store_set_cursor(*store_, "t1", "c-1"));

  store_.reset();
  // Since the relist was never marked, this opening rebuilds again: the row and cursor are
  // dropped, and the job is kept.
  DriveStore& again = open(&reset);
  EXPECT_TRUE(reset);
  EXPECT_EQ(drive_store_node_by_rel(again, "Drive/a.txt").value(), std::nullopt);
  EXPECT_EQ(drive_store_get_cursor(again, "t1").value(), std::nullopt);
  EXPECT_EQ(drive_store_due_jobs(again, 0, 10)->size(), 1u);

  ASSERT_TRUE(drive_store_upsert_node(again, node("n1", "Drive/a.txt")));
  // Marking the relist done raises the version to 2, so the next opening reports no reset and
  // keeps the row.
  ASSERT_TRUE(drive_store_mark_relisted(again));
  store_.reset();
  DriveStore& relisted = open(&reset);
  EXPECT_FALSE(reset);
  EXPECT_EQ(user_version(relisted), 2);
  EXPECT_TRUE(drive_store_node_by_rel(relisted, "Drive/a.txt").value());
}

// A folder's trash noted before the size and time of a placeholder were kept is still known after the
// opening, which adds their columns.
TEST_F(StoreOpenTest, TrashContentNotedBeforeSizesWereKeptSurvivesTheOpening) {
  {
    // A version-2 trash_content table without the size and mtime columns, holding one row for node
    // a.
    auto db = sql::Connection::open(file());
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("CREATE TABLE trash_content (table_id TEXT NOT NULL, folder_id TEXT NOT NULL, "
                 "node_id TEXT NOT NULL, version INTEGER, sha256 TEXT, PRIMARY KEY (table_id, "
                 "folder_id, node_id));"
                 "INSERT INTO trash_content VALUES ('t1', 'f', 'a', 4, 'd-a');"
                 "PRAGMA user_version = 2;"));
  }
  bool reset = true;
  DriveStore& store = open(&reset);
  EXPECT_FALSE(reset);
  DriveNode folder = node("f", "Drive/f");
  DriveNode bare = node("b", "Drive/f/b.txt");
  bare.size = 7;
  bare.mtime_ms = 5000;
  // Noting the folder's content records both the folder f and its child b next to the old row a.
  // The map's keys come back sorted.
  ASSERT_TRUE(drive_store_note_trash_content(store, folder, {bare}));
  auto noted = drive_store_trash_content(store, "t1", "f");
  ASSERT_TRUE(noted);
  ASSERT_THAT(*noted, ElementsAre(::testing::Key("a"), ::testing::Key("b"), ::testing::Key("f")));
  EXPECT_EQ(noted->at("a").version, 4);
  // The row made before the new columns existed reads back with no size.
  EXPECT_EQ(noted->at("a").size, std::nullopt);
  EXPECT_EQ(noted->at("b").size, 7);
  EXPECT_EQ(noted->at("b").mtime_ms, 5000);
}

// So does a note of an upload sent from here made before the note kept that a later try found its name
// taken.
TEST_F(StoreOpenTest, SentUploadsNotedBeforeANameTakenWasKeptSurviveTheOpening) {
  {
    // A version-2 sent_upload table without the column that records a name as taken.
    auto db = sql::Connection::open(file());
    ASSERT_TRUE(db);
    ASSERT_TRUE(
        db->exec("CREATE TABLE sent_upload (table_id TEXT NOT NULL, server_path TEXT NOT NULL, sha256 TEXT "
                 "NOT NULL, PRIMARY KEY (table_id, server_path, sha256));"
                 "INSERT INTO sent_upload VALUES ('t1', 'a.txt', 'd-a');"
                 "PRAGMA user_version = 2;"));
  }
  bool reset = true;
  DriveStore& store = open(&reset);
  EXPECT_FALSE(reset);
  EXPECT_TRUE(drive_store_sent_from_here(store, "t1", "a.txt", "d-a").value());
  EXPECT_FALSE(drive_store_name_taken_after_sent(store, "t1", "a.txt").value());
  // Noting a name taken flips the check for that path. Forgetting the names taken for table t1
  // clears it again, while the sent upload stays.
  ASSERT_TRUE(drive_store_note_name_taken(store, "t1", "a.txt"));
  EXPECT_TRUE(drive_store_name_taken_after_sent(store, "t1", "a.txt").value());
  ASSERT_TRUE(drive_store_forget_names_taken(store, "t1"));
  EXPECT_FALSE(drive_store_name_taken_after_sent(store, "t1", "a.txt").value());
}

TEST_F(StoreOpenTest, AFileThatIsNotADatabaseFailsTheOpen) {
  // Plain text stands in the place of the store file, and the open must fail with an error
  // prefixed "state store: ".
  std::ofstream(file()) << "this is not a database, just some text long enough to be read as a header";
  auto opened = drive_store_open(file());
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error(), ::testing::StartsWith("state store: "));
}

using NodeStoreTest = StoreFixture;

TEST_F(NodeStoreTest, RelsCompareWithoutCaseAndAnUpsertTakesTheirPlace) {
  DriveStore& store = open();
  DriveNode report = node("n1", "docs/report.txt");
  report.version = 3;
  report.sha256 = "ab";
  report.size = 10;
  report.mtime_ms = 1000;
  report.state = NodeState::Modified;
  ASSERT_TRUE(drive_store_upsert_node(store, report));
  // Lookup by rel ignores case, and the row read back equals the node written, field by field.
  EXPECT_EQ(drive_store_node_by_rel(store, "Docs/Report.TXT").value(), report);
  EXPECT_EQ(drive_store_node_by_id(store, "t1", "n1").value(), report);

  // The unique index refuses a second row at the same path in another case...
  ASSERT_FALSE(
      store.db.exec("INSERT INTO node (node_id, table_id, root_key, rel, server_path, is_dir, state) "
                    "VALUES ('n2', 't1', 'r1', 'DOCS/report.txt', 'x', 0, 'synced')"));
  // ...and an upsert of another node at that path removes the row that held it.
  ASSERT_TRUE(drive_store_upsert_node(store, node("n2", "DOCS/report.txt")));
  // Node n1 is gone altogether, not only from its path.
  EXPECT_EQ(drive_store_node_by_id(store, "t1", "n1").value(), std::nullopt);
  EXPECT_EQ(drive_store_node_by_rel(store, "docs/report.txt")->value().node_id, "n2");

  ASSERT_TRUE(drive_store_set_node_state(store, "t1", "n2", NodeState::Uploading));
  EXPECT_EQ(drive_store_node_by_id(store, "t1", "n2")->value().state, NodeState::Uploading);
  // Delete returns the number of rows removed: 1, then 0 once the row is gone.
  EXPECT_EQ(drive_store_delete_node(store, "t1", "n2").value(), 1);
  EXPECT_EQ(drive_store_delete_node(store, "t1", "n2").value(), 0);
}

TEST_F(NodeStoreTest, ARowOfTheWrongTypeFailsTheQueryAndUnknownStatesReadAsSynced) {
  DriveStore& store = open();
  // Row n1 has a state the code does not know. Row n2 holds the text 'yes' where is_dir should be
  // an integer.
  raw("INSERT INTO node (node_id, table_id, root_key, rel, server_path, is_dir, state, size) "
      "VALUES ('n1', 't1', 'r1', 'a', 'a', 1, 'weird', 0),"
      "       ('n2', 't1', 'r1', 'b', 'b', 'yes', 'synced', 0)");
  auto a = drive_store_node_by_rel(store, "a");
  ASSERT_TRUE(a && *a);
  // An unknown state reads as Synced instead of failing the query.
  EXPECT_EQ((*a)->state, NodeState::Synced);
  EXPECT_TRUE((*a)->is_dir);
  // Any query that has to read n2's row fails, yet listing the ids still returns both n1 and n2.
  EXPECT_FALSE(drive_store_node_by_rel(store, "b"));
  EXPECT_FALSE(drive_store_list_subtree(store, "b"));
  EXPECT_THAT(drive_store_node_ids(store, "t1").value(), ElementsAre("n1", "n2"));
}

TEST_F(NodeStoreTest, SubtreeHoldsTheItemAndWhatIsBelowItOnly) {
  DriveStore& store = open();
  // Each node's id equals its rel, so the ids left after a delete show which rels remain.
  for (const char* rel : {"ab", "a/b", "A", "a/b/c", "b"})
    ASSERT_TRUE(drive_store_upsert_node(store, node(rel, rel)));
  auto rels_of = [](const StoreResult<std::vector<DriveNode>>& nodes) {
    std::vector<std::string> rels;
    for (const DriveNode& n : nodes.value()) rels.push_back(n.rel);
    return rels;
  };
  // The subtree of "a" holds "A" (case-blind) and whatever lies under "a/". It leaves out "ab",
  // whose name merely starts with "a".
  EXPECT_THAT(rels_of(drive_store_list_subtree(store, "a")), ElementsAre("A", "a/b", "a/b/c"));
  EXPECT_THAT(rels_of(drive_store_delete_subtree(store, "a")), ElementsAre("A", "a/b", "a/b/c"));
  EXPECT_THAT(drive_store_node_ids(store, "t1").value(), ::testing::UnorderedElementsAre("ab", "b"));
}

// All rel and server_path pairs, ordered by rel, for comparing the whole table before and after a
// change.
std::vector<std::pair<std::string, std::string>> rows(DriveStore& store) {
  std::vector<std::pair<std::string, std::string>> out;
  auto stmt = store.db.statement({"all rows", "SELECT rel, server_path FROM node ORDER BY rel"});
  while (stmt->step().value_or(false)) out.emplace_back(stmt->text_lossy(0), stmt->text_lossy(1));
  return out;
}

TEST_F(NodeStoreTest, RenameMovesTheSubtreeAndItsServerPaths) {
  DriveStore& store = open();
  ASSERT_TRUE(drive_store_upsert_node(store, node("1", "D/a")));
  DriveNode child = node("2", "D/a/x");
  child.server_path = "elsewhere/x";  // not under the old server path: kept
  ASSERT_TRUE(drive_store_upsert_node(store, child));
  ASSERT_TRUE(drive_store_upsert_node(store, node("3", "D/a/y")));
  ASSERT_TRUE(drive_store_upsert_node(store, node("4", "D/ab")));

  ASSERT_TRUE(drive_store_rename_subtree(store, "D/a", "D/A", "D/a", "D/A"));
  using P = std::pair<std::string, std::string>;
  // A case-only rename moves D/a and its children to D/A. Server paths under the old one follow, x
  // keeps its unrelated server path, and D/ab stays untouched even though it starts with D/a.
  EXPECT_THAT(rows(store), ElementsAre(P{"D/A", "D/A"}, P{"D/A/x", "elsewhere/x"}, P{"D/A/y", "D/A/y"},
                                       P{"D/ab", "D/ab"}));

  // Over an existing row: that row gives way.
  ASSERT_TRUE(drive_store_rename_subtree(store, "D/A", "D/ab", "D/A", "D/ab"));
  EXPECT_THAT(rows(store), ElementsAre(P{"D/ab", "D/ab"}, P{"D/ab/x", "elsewhere/x"}, P{"D/ab/y", "D/ab/y"}));
  EXPECT_EQ(drive_store_node_by_id(store, "t1", "4").value(), std::nullopt);
}

TEST_F(NodeStoreTest, RenameThatCollidesBelowTheTargetChangesNothing) {
  DriveStore& store = open();
  ASSERT_TRUE(drive_store_upsert_node(store, node("1", "a")));
  ASSERT_TRUE(drive_store_upsert_node(store, node("2", "a/x")));
  ASSERT_TRUE(drive_store_upsert_node(store, node("3", "b/X")));
  auto before = rows(store);
  // Moving a/x to b/x would clash with b/X when case is ignored, so the unique index fails the
  // whole rename.
  auto renamed = drive_store_rename_subtree(store, "a", "b", "a", "b");
  ASSERT_FALSE(renamed);
  EXPECT_THAT(renamed.error().text, ::testing::HasSubstr("UNIQUE"));
  // No row changed, and no transaction is left open after the failure.
  EXPECT_EQ(rows(store), before);
  EXPECT_TRUE(store.db.autocommit());
  // The connection goes on working.
  ASSERT_TRUE(drive_store_rename_subtree(store, "a", "c", "a", "c"));
}

// What another connection to the file sees: only what was committed.
std::size_t committed_rows(const std::filesystem::path& file) {
  auto other = sql::Connection::open(file);
  auto stmt = other->statement({"count rows", "SELECT count(*) FROM node"});
  // Returns 0 when the count query yields no row.
  return stmt->step().value_or(false) ? static_cast<std::size_t>(stmt->read_i64(0).value_or(-1)) : 0;
}

TEST_F(NodeStoreTest, ABatchCommitsItsWritesAtOnceAndASavepointUndoesOnlyItsOwn) {
  DriveStore& store = open();
  ASSERT_TRUE(drive_store_upsert_node(store, node("3", "b/X")));
  // Begins a batch. Until it commits, another connection counts only the one row written before
  // it.
  auto batch = DriveStoreBatch::begin(store);
  ASSERT_TRUE(batch) << batch.error().text;
  ASSERT_TRUE(drive_store_upsert_node(store, node("1", "a")));
  ASSERT_TRUE(drive_store_upsert_node(store, node("2", "a/x")));
  EXPECT_EQ(committed_rows(file()), 1u);
  // A rename that collides inside the batch rolls back to its savepoint: the batch's rows stay.
  ASSERT_FALSE(drive_store_rename_subtree(store, "a", "b", "a", "b"));
  EXPECT_FALSE(store.db.autocommit());
  ASSERT_TRUE(drive_store_rename_subtree(store, "a", "c", "a", "c"));
  ASSERT_TRUE(batch->commit());
  using P = std::pair<std::string, std::string>;
  EXPECT_THAT(rows(store), ElementsAre(P{"b/X", "b/X"}, P{"c", "c"}, P{"c/x", "c/x"}));
  // After the commit, the other connection sees all three rows.
  EXPECT_EQ(committed_rows(file()), 3u);

  // A batch that ends without its commit leaves nothing behind.
  {
    // Dropping the batch without commit rolls back its write and restores autocommit.
    auto dropped = DriveStoreBatch::begin(store);
    ASSERT_TRUE(drive_store_upsert_node(store, node("4", "d")));
  }
  EXPECT_TRUE(store.db.autocommit());
  EXPECT_EQ(drive_store_node_by_id(store, "t1", "4").value(), std::nullopt);
}

TEST_F(NodeStoreTest, CursorsAreKeptPerDrive) {
  DriveStore& store = open();
  EXPECT_EQ(drive_store_get_cursor(store, "t1").value(), std::nullopt);
  ASSERT_TRUE(drive_store_set_cursor(store, "t1", "c1"));
  // Setting t1's cursor again replaces c1 with c2, and t2 keeps a value of its own.
  ASSERT_TRUE(drive_store_set_cursor(store, "t1", "c2"));
  ASSERT_TRUE(drive_store_set_cursor(store, "t2", "z"));
  EXPECT_EQ(drive_store_get_cursor(store, "t1").value(), "c2");
  EXPECT_EQ(drive_store_get_cursor(store, "t2").value(), "z");
}

TEST(StoreErrorTest, BecomesALocalIoDriveError) {
  // The store error's text is carried, in parentheses, into the message of a local_io drive error.
  EXPECT_EQ(
      drive_store_error({"disk I/O error"}),
      DriveError::drive("local_io", "Quorvel Drive's local records couldn't be updated (disk I/O error)."));
}

}  // namespace
}  // namespace quorvel::drive
