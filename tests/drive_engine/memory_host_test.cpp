/*
 * Exercises the in-memory drive host: which creates, renames and updates it refuses, how paths
 * that would leave the root are refused and logged, how updates and moves out treat local bytes,
 * how injected failures surface, and how placeholder reads turn into page-sized fetches that the
 * test completes by hand.
 */
#include <gtest/gtest.h>

#include "src/drive/engine/testing/memory_host.hpp"

namespace quorvel::drive::testing {
namespace {

// Builds a file placeholder record for a node under "t1"; stat reports its identity as "t1:" plus
// the node id, as in "t1:n2" below.
PlaceholderRecord file_record(std::string node_id, int64_t size = 5) {
  return PlaceholderRecord{std::move(node_id), "t1", size, 1000, false, false};
}

TEST(MemoryDriveHost, RefusesWhatWindowsRefuses) {
  MemoryDriveHost host;
  ASSERT_TRUE(host.create_folder("Drive"));
  ASSERT_TRUE(host.create_placeholder("Drive/a.txt", file_record("n1")));
  host.user_write("Drive/plain.txt", "mine");

  // Names clash regardless of letter case, so "drive/A.TXT" collides with "Drive/a.txt".
  EXPECT_FALSE(host.create_placeholder("drive/A.TXT", file_record("n2")));  // taken in another case
  EXPECT_FALSE(host.create_folder("Drive/PLAIN.txt"));
  EXPECT_FALSE(host.update_placeholder("Drive/plain.txt", file_record("n3"), true));  // not a placeholder
  EXPECT_FALSE(host.rename("Drive/a.txt", "Drive/plain.txt"));                        // never replaces
  EXPECT_FALSE(host.create_folder("Missing/child"));
  // Renaming an item to its own name in other letters is allowed, and the lookup on the next line
  // still finds it case-insensitively.
  EXPECT_TRUE(host.rename("Drive/a.txt", "Drive/A.txt"));  // its own case
  EXPECT_EQ(host.item("drive/a.txt")->rel, "Drive/A.txt");
  EXPECT_EQ(host.item("Drive/plain.txt")->bytes, "mine");
  // The refusals above are plain failures and leave the refused log empty; only escaping paths are
  // logged.
  EXPECT_TRUE(host.refused().empty());
}

TEST(MemoryDriveHost, PathsThatWouldLeaveTheFolderAreRefusedAndRecorded) {
  MemoryDriveHost host;
  ASSERT_TRUE(host.create_folder("Drive"));
  for (std::string_view bad : {"Drive/../x", "/etc", "Drive//x", "Drive/.", "..", "Drive/a\\..\\..\\x"}) {
    EXPECT_FALSE(host.create_folder(bad)) << bad;
    EXPECT_FALSE(host.stat(bad)) << bad;
  }
  // Six bad paths, each tried by create_folder and by stat, give 12 logged refusals.
  EXPECT_EQ(host.refused().size(), 12u);
  // Only "Drive" exists, so none of the refused paths created anything.
  EXPECT_EQ(host.items().size(), 1u);
}

TEST(MemoryDriveHost, UpdatesDropDataAndRecreateWhatIsGone) {
  MemoryDriveHost host;
  ASSERT_TRUE(host.create_placeholder("a.txt", file_record("n1")));
  host.user_write("a.txt", "local edit");
  // A user write into a placeholder takes it out of sync.
  EXPECT_FALSE(host.stat("a.txt")->in_sync);
  // With the last argument true, the update marks the item in sync at the new size and drops the
  // local bytes.
  ASSERT_TRUE(host.update_placeholder("a.txt", file_record("n1", 9), true));
  auto meta = host.stat("a.txt");
  EXPECT_TRUE(meta->in_sync);
  EXPECT_EQ(meta->size, 9);
  EXPECT_FALSE(host.item("a.txt")->bytes);
  // Updating a path that no longer exists makes the placeholder again.
  ASSERT_TRUE(host.update_placeholder("gone.txt", file_record("n2"), true));
  EXPECT_EQ(host.stat("gone.txt")->identity, "t1:n2");
}

TEST(MemoryDriveHost, MoveOutKeepsTheContentOutsideAndFailuresCanBeInjected) {
  MemoryDriveHost host;
  // Writing a nested path also brings "Drive/F" into being, which the stat below checks is gone
  // after the move out.
  host.user_write("Drive/F/keep.txt", "edit");
  auto moved = host.move_out("Drive/F");
  ASSERT_TRUE(moved);
  EXPECT_FALSE(host.stat("Drive/F"));
  ASSERT_EQ(host.moved_out().size(), 1u);
  ASSERT_EQ(host.moved_out()[0].below.size(), 1u);
  EXPECT_EQ(host.moved_out()[0].below[0].bytes, "edit");

  // The failure is registered for "drive" yet still hits "Drive", so failure paths also match
  // regardless of case.
  host.fail(MemoryDriveHost::Op::Remove, "drive");
  EXPECT_FALSE(host.remove("Drive"));
  EXPECT_TRUE(host.remove("Other"));  // already gone is success
  host.fail(MemoryDriveHost::Op::ListDir);
  // An injected listing failure yields no value, never an empty list.
  EXPECT_FALSE(host.list_dir("")) << "a failed listing is an error, never empty";
  host.clear_failures();
  EXPECT_TRUE(host.remove("Drive"));
  EXPECT_TRUE(host.items().empty());
}

TEST(MemoryDriveHost, RemovesOneItemAtATimeAndListsOnlyFolders) {
  MemoryDriveHost host;
  host.user_write("Drive/F/mine.txt", "mine");
  // A space sorts before '/', so "F b.txt" sits between "F" and "F/mine.txt"; remove must not
  // count this sibling as a child of "F".
  host.user_write("Drive/F b.txt", "a sibling that sorts between");
  EXPECT_FALSE(host.remove("Drive/F")) << "a folder goes only once empty";
  EXPECT_EQ(host.item("Drive/F/mine.txt")->bytes, "mine");
  EXPECT_FALSE(host.list_dir("Drive/F b.txt"));
  EXPECT_FALSE(host.list_dir("Drive/missing"));
  ASSERT_TRUE(host.remove("Drive/F/mine.txt"));
  EXPECT_TRUE(host.list_dir("Drive/F")->empty());
  EXPECT_TRUE(host.remove("Drive/F"));
  EXPECT_TRUE(host.item("Drive/F b.txt"));
}

TEST(MemoryDriveHost, RangedReadsFetchWholePagesAndReadersOfOtherBytesFetchTheirOwn) {
  MemoryDriveHost host;
  const std::string content = std::string(5000, 'x') + std::string(5000, 'y');
  ASSERT_TRUE(host.create_placeholder("big.bin", file_record("n1", static_cast<int64_t>(content.size()))));
  std::vector<MemoryFetch> fetches;
  host.set_fetch_handler([&](MemoryFetch fetch) { fetches.push_back(std::move(fetch)); });
  // Completes a fetch with exactly its bytes from the content, returning whether the host accepted
  // the transfer.
  auto land = [&](const MemoryFetch& fetch) {
    return fetch.transfer_data(
        fetch.keys, fetch.start, fetch.end - fetch.start,
        std::string_view(content).substr(static_cast<std::size_t>(fetch.start),
                                         static_cast<std::size_t>(fetch.end - fetch.start)),
        CfTransferStatus::success);
  };

  // 100 bytes from 4100: the system asks from that byte, the provider serves the page it lies in.
  EXPECT_EQ(host.user_read_range("big.bin", 4100, 100).value(), std::nullopt);
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].required_offset, 4100);
  EXPECT_EQ(fetches[0].required_end, 4200);
  // The served range is rounded out to the enclosing 4096-byte page: 4100 falls in 4096..8192.
  EXPECT_EQ(fetches[0].start, 4096);
  EXPECT_EQ(fetches[0].end, 8192);
  ASSERT_TRUE(land(fetches[0]));
  EXPECT_EQ(host.user_read_range("big.bin", 4100, 100).value(), content.substr(4100, 100));
  // Only one page has landed, so the file still holds no whole-content bytes.
  EXPECT_FALSE(host.item("big.bin")->bytes);  // the rest is still not here

  // A whole-file read while a read of the start runs: two fetches at once; a third reader, of bytes the
  // second brings, waits for it.
  EXPECT_EQ(host.user_read_range("big.bin", 0, 10).value(), std::nullopt);
  // A whole-file read fetches 0..10000, ending at the file size rather than a page boundary.
  EXPECT_EQ(host.user_read("big.bin").value(), std::nullopt);
  // Bytes 9000..9010 lie inside the whole-file fetch already running, so no new fetch is made and
  // the count stays at 3.
  EXPECT_EQ(host.user_read_range("big.bin", 9000, 10).value(), std::nullopt);
  ASSERT_EQ(fetches.size(), 3u);
  EXPECT_EQ(fetches[1].end, 4096);
  EXPECT_EQ(fetches[2].start, 0);
  EXPECT_EQ(fetches[2].end, 10000);
  ASSERT_TRUE(land(fetches[2]));
  EXPECT_EQ(host.user_read("big.bin").value(), content);
  // The file is whole: the other fetch is over, and its late transfer refused as the system refuses one.
  EXPECT_FALSE(land(fetches[1]));
  // The refused late transfer is not counted as a failed fetch.
  EXPECT_EQ(host.failed_fetches(), 0u);
}

}  // namespace
}  // namespace quorvel::drive::testing
