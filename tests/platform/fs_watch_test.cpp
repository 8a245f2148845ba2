/*
 * Tests the emulated recursive directory watcher on the real file system. Changes under a watched
 * root come back as FsChange records with paths relative to it, across renames, moves in and out,
 * and folders made with their contents. The fixture watches dir/Drive, which has a subfolder a,
 * beside an unwatched outside folder. Tests either call read directly or start a reader thread
 * that appends to `seen` under the mutex and signals `changed`, which take() waits on. Overflow
 * and record sizes are checked with a small read buffer.
 */
#include "platform/emulated/emulated_fs_watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/temp_dir.hpp"

namespace quorvel::platform::emulated {
namespace {

namespace fs = std::filesystem;
using enum FsChangeAction;

class FsWatchTest : public ::testing::Test {
 protected:
  FsWatchTest() {
    root = dir.path() / "Drive";
    fs::create_directories(root / "a");
    fs::create_directories(dir.path() / "outside");
    auto made = watcher.watch_subtree(root);
    EXPECT_TRUE(made);
    // The watch starts before any test writes, so every later change under root is reported.
    watch = std::move(*made);
  }
  ~FsWatchTest() override {
    // Cancelling must come before the join: the reader loop ends only when read fails, and a
    // pending read fails only once cancelled.
    watch->cancel();
    if (reader.joinable()) reader.join();
  }

  // Reads on a thread of its own, as the program's watcher does.
  void start_reader() {
    reader = std::thread([this] {
      for (;;) {
        // Reads block until changes arrive. The overflow flag accumulates across reads instead of
        // being reset.
        auto got = watch->read(65536);
        if (!got) return;
        std::lock_guard lock(mutex);
        overflowed = overflowed || got->overflow;
        seen.insert(seen.end(), got->changes.begin(), got->changes.end());
        changed.notify_all();
      }
    });
  }

  // Waits until `count` changes have arrived (or 5 s passed), then takes them all.
  std::vector<FsChange> take(std::size_t count) {
    std::unique_lock lock(mutex);
    // The predicate is checked under the lock. After 5 s the wait gives up with fewer changes, so
    // a test fails on its contents instead of hanging.
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
    lock.unlock();
    // The pause collects extra changes that would otherwise leak into the next take() call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let stragglers in
    lock.lock();
    // Moving out of `seen` resets it, so each take() returns only changes since the previous call.
    auto out = std::move(seen);
    seen.clear();
    // std::unique removes only adjacent repeats. For example, two consecutive {modified,
    // "a/f.txt"} records from one write become one, while repeats further apart stay.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  static void write(const fs::path& path, std::string_view text) { std::ofstream(path) << text; }
  static bool has(const std::vector<FsChange>& changes, FsChange change) {
    return std::find(changes.begin(), changes.end(), change) != changes.end();
  }

  TempDir dir;
  fs::path root;
  EmulatedFsWatcher watcher;
  std::unique_ptr<DirectoryWatch> watch;
  std::thread reader;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<FsChange> seen;
  bool overflowed = false;
};

TEST_F(FsWatchTest, ChangesAndRenamesInAndAcrossFolders) {
  start_reader();
  write(root / "a" / "f.txt", "1");
  fs::create_directories(root / "b");
  // Writing a new file gives added followed by modified. Making a folder gives only added.
  EXPECT_EQ(take(3), (std::vector<FsChange>{{added, "a/f.txt"}, {modified, "a/f.txt"}, {added, "b"}}));
  fs::rename(root / "a" / "f.txt", root / "a" / "g.txt");
  fs::rename(root / "a" / "g.txt", root / "b" / "g.txt");
  // A permission change is reported as modified.
  fs::permissions(root / "b" / "g.txt", fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(root / "b" / "g.txt");
  // A move between watched folders is reported as an old/new name pair, not as removed and added.
  EXPECT_EQ(take(6), (std::vector<FsChange>{{renamed_old_name, "a/f.txt"},
                                            {renamed_new_name, "a/g.txt"},
                                            {renamed_old_name, "a/g.txt"},
                                            {renamed_new_name, "b/g.txt"},
                                            {modified, "b/g.txt"},
                                            {removed, "b/g.txt"}}));
}

TEST_F(FsWatchTest, MovesOutAndInAndFoldersMadeWithTheirFiles) {
  start_reader();
  write(dir.path() / "outside" / "in.txt", "x");
  fs::create_directories(dir.path() / "outside" / "tree" / "deep");
  write(dir.path() / "outside" / "tree" / "deep" / "d.txt", "x");
  fs::rename(dir.path() / "outside" / "in.txt", root / "in.txt");
  fs::rename(dir.path() / "outside" / "tree", root / "a" / "tree");
  // A folder moved in is reported together with everything already inside it, since the watcher
  // saw none of its earlier contents.
  auto changes = take(4);
  for (FsChange change : {FsChange{added, "in.txt"}, FsChange{added, "a/tree"},
                          FsChange{added, "a/tree/deep"}, FsChange{added, "a/tree/deep/d.txt"}})
    EXPECT_TRUE(has(changes, change)) << change.path;

  // The moved-in folder is watched; moved out again, it is not.
  write(root / "a" / "tree" / "deep" / "new.txt", "y");
  EXPECT_TRUE(has(take(1), FsChange{added, "a/tree/deep/new.txt"}));
  fs::rename(root / "a" / "tree", dir.path() / "outside" / "back");
  // Moving the folder out reports only the folder as removed, not its contents.
  EXPECT_EQ(take(1), (std::vector<FsChange>{{removed, "a/tree"}}));
  write(dir.path() / "outside" / "back" / "later.txt", "z");
  // take(0) does not wait for changes, so only its 50 ms pause gives stray changes from
  // outside/back a chance to appear.
  EXPECT_TRUE(take(0).empty());

  // A renamed folder's files are reported under the new name.
  fs::rename(root / "a", root / "A2");
  EXPECT_EQ(take(2), (std::vector<FsChange>{{renamed_old_name, "a"}, {renamed_new_name, "A2"}}));
  write(root / "A2" / "x.txt", "1");
  EXPECT_TRUE(has(take(1), FsChange{added, "A2/x.txt"}));

  // A new folder with files made at once: each reported added.
  fs::create_directories(root / "n" / "m");
  write(root / "n" / "m" / "f.txt", "1");
  changes = take(3);
  for (std::string path : {"n", "n/m", "n/m/f.txt"}) EXPECT_TRUE(has(changes, FsChange{added, path})) << path;
}

TEST_F(FsWatchTest, AFolderRenamedBeforeItsCreationIsReadIsStillWatched) {
  fs::create_directories(root / "new");
  write(root / "new" / "inner.txt", "1");
  // Everything happens before the first read, so queued changes for "new" are read only after it
  // has been renamed.
  fs::rename(root / "new", root / "Renamed");
  start_reader();
  auto changes = take(4);
  EXPECT_TRUE(has(changes, FsChange{renamed_new_name, "Renamed"}));
  EXPECT_TRUE(has(changes, FsChange{added, "Renamed/inner.txt"}));
  write(root / "Renamed" / "later.txt", "2");
  EXPECT_TRUE(has(take(1), FsChange{added, "Renamed/later.txt"}));
}

TEST_F(FsWatchTest, MoreThanTheBufferHoldsIsAnOverflow) {
  // Twenty files produce more records than a 128-byte buffer holds. The overflowing read returns
  // no changes at all rather than some of them.
  for (int i = 0; i < 20; ++i) write(root / ("file-" + std::to_string(i)), "x");
  auto got = watch->read(128);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->overflow);
  EXPECT_TRUE(got->changes.empty());
  // Record sizes step by 4 bytes: names of one or two UTF-16 units give 16, and three units give
  // 20.
  EXPECT_EQ(fs_change_record_bytes("a"), 16u);
  EXPECT_EQ(fs_change_record_bytes("ab"), 16u);
  EXPECT_EQ(fs_change_record_bytes("abc"), 20u);
  EXPECT_EQ(fs_change_record_bytes("\xff"), 16u) << "a bad byte is one replacement character";
}

TEST_F(FsWatchTest, AFolderMadeWhileTheQueueOverflowedIsWatched) {
  int queued = 16384;
  // Falls back to 16384 if the kernel limit cannot be read. The loop makes one file more than that
  // limit so the queue overflows.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  for (int i = 0; i <= queued; ++i)
    ::close(::open((root / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644));
  // "made" appears while the queue has overflowed, so the watcher must still start watching it.
  fs::create_directories(root / "made");
  auto got = watch->read(65536);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->overflow);
  start_reader();
  write(root / "made" / "x.txt", "1");
  EXPECT_TRUE(has(take(1), FsChange{added, "made/x.txt"}));
}

TEST_F(FsWatchTest, CancelFailsAPendingReadAndEveryLaterOne) {
  auto pending = std::async(std::launch::async, [&] { return watch->read(65536); });
  // A read blocks while no change is pending.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  watch->cancel();
  auto ended = pending.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().system_code, 995u);
  write(root / "late.txt", "x");
  // After cancel, a read fails even though a new change exists.
  EXPECT_FALSE(watch->read(65536));
  // Watching a path that does not exist fails.
  EXPECT_FALSE(watcher.watch_subtree(dir.path() / "missing"));
}

}  // namespace
}  // namespace quorvel::platform::emulated
