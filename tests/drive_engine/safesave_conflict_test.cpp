/*
 * Tests two things: the safe-save list, which records items removed at a path with their time and
 * hands one back when that path is asked for soon after, and the naming of conflict copies. The
 * list tests work on plain vectors. The naming tests open a store through StoreFixture, since
 * stored nodes take names as files do, and pass an exists callback that stands for the disk.
 */
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drive_engine/store_fixture.hpp"
#include "src/drive/engine/conflict.hpp"
#include "src/drive/engine/safesave.hpp"

namespace quorvel::drive {
namespace {

// Every entry is on table t1.
SafeSaveEntry entry(std::string rel, std::string node_id, int64_t at) {
  SafeSaveEntry e;
  e.rel = std::move(rel);
  e.table_id = "t1";
  e.node_id = std::move(node_id);
  e.removed_at_ms = at;
  return e;
}

TEST(SafeSaveTest, AnEntryIsRecentForTenSecondsInclusive) {
  // Recent means removed at most 10,000 ms before now: removed at 0, an entry is taken at 10,000
  // and not at 10,001. The path matches ignoring case, and a taken entry leaves the vector.
  for (auto [now, found] : {std::pair{10'000, true}, std::pair{10'001, false}}) {
    std::vector<SafeSaveEntry> entries = {entry("D/a.docx", "n1", 0)};
    EXPECT_EQ(drive_safesave_take_recent(entries, "d/A.DOCX", now).has_value(), found) << now;
    EXPECT_EQ(entries.size(), found ? 0u : 1u);
  }
}

TEST(SafeSaveTest, TakingSkipsOlderEntriesOfThePathAndRecordingSupersedes) {
  std::vector<SafeSaveEntry> entries;
  // Recording first drops any entry with the same path (ignoring case) or the same node, then
  // appends.
  drive_safe_save_record(entries, entry("D/a", "n1", 0));
  drive_safe_save_record(entries, entry("D/b", "n2", 0));
  drive_safe_save_record(entries, entry("D/A", "n3", 100));  // same path: n1 goes
  drive_safe_save_record(entries, entry("D/c", "n2", 200));  // same node: D/b goes
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].node_id, "n3");
  EXPECT_EQ(entries[1].rel, "D/c");

  // An old entry of a path stays behind while a recent one is taken.
  std::vector<SafeSaveEntry> list = {entry("D/x", "old", 0), entry("D/x", "new", 15'000)};
  // At 20,000 the entry from 0 is too old and stays; the one from 15,000, only 5,000 ms old, is
  // taken.
  auto taken = drive_safesave_take_recent(list, "D/x", 20'000);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->node_id, "new");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].node_id, "old");
}

using ConflictNameTest = testing::StoreFixture;

TEST_F(ConflictNameTest, NamesTheComputerAndTheDateAndCountsOn) {
  DriveStore& store = open();
  std::set<std::string> on_disk;
  auto exists = [&](std::string_view rel) { return on_disk.contains(std::string(rel)); };
  const ConflictLabel label{"DESK:01", "2026-03-05"};

  // The label goes before the extension, with the computer name stripped of its colon; the first
  // candidate has no counter.
  EXPECT_EQ(drive_sync_conflict_name(store, exists, label, "docs/plan.txt").value(),
            "docs/plan (conflict DESK01 2026-03-05).txt");
  on_disk.insert("docs/plan (conflict DESK01 2026-03-05).txt");
  EXPECT_EQ(drive_sync_conflict_name(store, exists, label, "docs/plan.txt").value(),
            "docs/plan (conflict DESK01 2026-03-05 2).txt");
  // A stored node takes a name as much as a file does (in any case).
  ASSERT_TRUE(drive_store_upsert_node(store, node("n", "DOCS/PLAN (conflict DESK01 2026-03-05 2).TXT")));
  EXPECT_EQ(drive_sync_conflict_name(store, exists, label, "docs/plan.txt").value(),
            "docs/plan (conflict DESK01 2026-03-05 3).txt");

  // A computer name with nothing usable left, whether blanks only or characters that are all
  // dropped, becomes this computer. Only the last dot starts the extension.
  EXPECT_EQ(drive_sync_conflict_name(store, exists, {" \t", "2026-03-05"}, "README").value(),
            "README (conflict this computer 2026-03-05)");
  EXPECT_EQ(drive_sync_conflict_name(store, exists, {"(*)", "2026-03-05"}, "a.b.c").value(),
            "a.b (conflict this computer 2026-03-05).c");
}

TEST_F(ConflictNameTest, GivesUpAfterTheLastCandidate) {
  DriveStore& store = open();
  int asked = 0;
  auto everything = [&](std::string_view) { return ++asked > 0; };
  auto name = drive_sync_conflict_name(store, everything, {"pc", "2026-03-05"}, "D/a.txt");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error(), "no free conflict name for D/a.txt");
  // There are 999 asks: the plain name, then counters 2 to 999.
  EXPECT_EQ(asked, 999);

  // The 999th is still tried.
  asked = 0;
  auto all_but_last = [&](std::string_view) { return ++asked < 999; };
  EXPECT_EQ(drive_sync_conflict_name(store, all_but_last, {"pc", "2026-03-05"}, "D/a.txt").value(),
            "D/a (conflict pc 2026-03-05 999).txt");
}

TEST_F(ConflictNameTest, AStoreFailureEndsTheSearch) {
  DriveStore& store = open();
  // With the node table gone, the store lookup fails and its error ends the search.
  raw("DROP TABLE node");
  auto name = drive_sync_conflict_name(
      store, [](std::string_view) { return false; }, {"pc", "d"}, "a");
  ASSERT_FALSE(name);
  EXPECT_THAT(name.error(), ::testing::StartsWith("state store: "));
}

}  // namespace
}  // namespace quorvel::drive
