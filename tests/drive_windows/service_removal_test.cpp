// The service's removals applied to a real Drive folder: what the folder holds is what the listing names.

#include "drive_windows/fixture.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/store.hpp"
#include "src/drive/engine/sync.hpp"

namespace quorvel::drive {
namespace {

class RealFolderRemovalTest : public DriveFolderTest {
 protected:
  RealFolderRemovalTest() {
    make_host();
    auto opened = drive_store_open(dir.path() / "store.sqlite");
    EXPECT_TRUE(opened);
    if (opened) store = std::move(opened->store);
    roots.drives.push_back(Root{"r1", "My Drive", "t1", "", true, RootKind::MyDrive});
    EXPECT_TRUE(host->create_folder("My Drive"));
  }

  DriveNode synced(std::string id, std::string rel, bool is_dir) {
    EXPECT_TRUE(host->create_placeholder(rel, is_dir ? folder_record(id) : file_record(id, 3)));
    DriveNode n;
    n.node_id = std::move(id);
    n.table_id = "t1";
    n.root_key = "r1";
    n.server_path = rel.substr(rel.find('/'));
    n.rel = std::move(rel);
    n.is_dir = is_dir;
    n.size = is_dir ? 0 : 3;
    EXPECT_TRUE(drive_store_upsert_node(*store, n));
    return n;
  }

  SyncContext context() { return SyncContext{*store, *host, ConflictLabel{"DESK01", "2026-03-05"}, roots}; }

  std::unique_ptr<DriveStore> store;
  DriveRoots roots;
};

// Seen: a name in Latin-1 was left out of the listing, so the folder holding it looked untouched and went
// whole, the file with it.
TEST_F(RealFolderRemovalTest, AFileWhoseNameIsNotUnicodeIsTheUsersWhenItsFolderGoes) {
  DriveNode folder = synced("f1", "My Drive/F", true);
  synced("n1", "My Drive/F/a.txt", false);
  write_plain("My Drive/F/caf\xe9.txt", "mine");
  ASSERT_TRUE(host->create_placeholder("My Drive/Orphan", folder_record("gone")));
  write_plain("My Drive/Orphan/caf\xe9.txt", "mine too");

  auto tidying = context();
  SyncOutcome tidied;
  ASSERT_TRUE(drive_sync_remove_unmatched(tidying, "My Drive", {}, tidied));
  EXPECT_EQ(read_disk(root / "My Drive/Orphan/caf\xe9.txt"), "mine too");
  EXPECT_EQ(tidied.kept_copies, std::vector<std::string>{"My Drive/Orphan"});

  auto removing = context();
  SyncOutcome removed = drive_sync_apply_actions(removing, {{SyncAction::RemoveItem{folder}}});
  ASSERT_EQ(removed.kept_copies.size(), 1u);
  const fs::path kept = root / removed.kept_copies[0];
  EXPECT_EQ(read_disk(kept / "caf\xe9.txt"), "mine");
  EXPECT_FALSE(fs::exists(kept / "a.txt")) << "the copy keeps only what is the user's";
  EXPECT_FALSE(fs::exists(root / "My Drive/F"));
}

}  // namespace
}  // namespace quorvel::drive
