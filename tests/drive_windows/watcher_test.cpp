/*
 * Tests the drive watcher thread, which reads change records from a directory watch on the sync
 * root and sends them to the engine's channel as LocalEvents. The first group drives it through
 * ScriptedWatcher and ScriptedWatch, which answer each read from a queue the test fills, so
 * batching, lost records, failed reads and stopping can be controlled exactly. The second group
 * runs the emulated file-system watcher on the real folder. WatcherTest owns the channel, the stop
 * flag and the DriveWatcherDir it shares with the thread; start and stop pair up, and the
 * destructor stops too. Tests that install a ManualClock stop before the clock goes out of scope.
 */
#include "src/drive/windows/watcher.hpp"

#include <condition_variable>
#include <deque>

#include "base/log.hpp"
#include "drive_windows/fixture.hpp"
#include "platform/emulated/emulated_fs_watch.hpp"

namespace quorvel::drive {
namespace {

using platform::FsChange;
using platform::FsChangeAction;
using platform::FsChanges;

// A watch whose reads answer what the test queued, blocking while nothing is queued, as the system's does.
class ScriptedWatch final : public platform::DirectoryWatch {
 public:
  // Records the requested buffer size, then blocks until a result is queued or the watch is
  // cancelled.
  std::expected<FsChanges, platform::PlatformError> read(std::size_t buffer_bytes) override {
    std::unique_lock lock(mutex_);
    buffer = buffer_bytes;
    changed_.wait(lock, [&] { return canceled_ || !queue_.empty(); });
    // Cancel is checked before the queue, so results still queued after a cancel are never
    // returned.
    if (canceled_)
      return std::unexpected(platform::PlatformError{platform::PlatformErrorCode::failed, "canceled"});
    auto next = std::move(queue_.front());
    queue_.pop_front();
    ++reads;
    // Wakes wait_taken, which waits on the same condition variable for the read count.
    changed_.notify_all();
    return next;
  }
  // Cancellation is permanent: it wakes a blocked read, and every later read fails with
  // "canceled".
  void cancel() override {
    std::lock_guard lock(mutex_);
    canceled_ = true;
    changed_.notify_all();
  }

  void queue(std::expected<FsChanges, platform::PlatformError> next) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(next));
    changed_.notify_all();
  }
  // Waits until `count` reads were answered in all.
  void wait_taken(int count) {
    // Counts every answered read, including those made before the call, so it returns at once if
    // `count` were already taken.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reads >= count; });
  }

  // Both counters are atomic so tests can read them without taking the watch's mutex.
  std::atomic<std::size_t> buffer{0};
  std::atomic<int> reads{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool canceled_ = false;
  std::deque<std::expected<FsChanges, platform::PlatformError>> queue_;
};

// Hands out a new ScriptedWatch on each call and publishes its raw pointer in `opened`, which
// tests spin on to learn that the thread has opened its watch.
class ScriptedWatcher final : public platform::FsWatcher {
 public:
  std::expected<std::unique_ptr<platform::DirectoryWatch>, platform::PlatformError> watch_subtree(
      const fs::path&) override {
    // With refuse set, the call fails with access_denied before any watch is made.
    if (refuse)
      return std::unexpected(platform::PlatformError{platform::PlatformErrorCode::access_denied, "no"});
    auto watch = std::make_unique<ScriptedWatch>();
    opened = watch.get();
    return watch;
  }
  bool refuse = false;
  std::atomic<ScriptedWatch*> opened{nullptr};
};

// Wraps records in a batch whose first field is false; a true value there, as in
// LostRecordsAreOnlyLogged, marks a batch whose records were lost.
FsChanges records(std::vector<FsChange> changes) {
  return FsChanges{false, std::move(changes)};
}

class WatcherTest : public DriveFolderTest {
 protected:
  WatcherTest() {
    make_host();
    // The sender goes to the watcher thread through parts(); the receiver stays with the test to
    // read what was sent.
    auto [tx, rx] = runtime::channel<DriveEngineMsg>();
    sender.emplace(std::move(tx));
    receiver.emplace(std::move(rx));
  }
  // Stopping in the destructor ends the thread before the channel and shared state it uses are
  // destroyed.
  ~WatcherTest() override { stop(); }

  DriveWatcherParts parts() { return DriveWatcherParts{host, *sender, nullptr, stop_flag, watcher_dir}; }

  bool start(platform::FsWatcher& watcher) {
    started = true;
    return drive_watcher_thread(watcher, parts());
  }
  void stop() {
    // Does nothing unless start was called; otherwise it sets the stop and waits until the thread
    // has ended.
    if (!started) return;
    drive_watcher_stop(*stop_flag, *watcher_dir);
    watcher_dir->wait_ended();
    started = false;
  }

  // Every event sent so far.
  std::vector<LocalEvent> drain() {
    std::vector<LocalEvent> out;
    // Does not block; std::get assumes every message the watcher sends is a Local one.
    while (auto msg = receiver->try_receive())
      out.push_back(std::get<DriveEngineMsg::Local>(msg->value).event);
    return out;
  }
  // Events until `last` arrives (included), for changes the real watcher reports when it reads them.
  std::vector<LocalEvent> until(const LocalEvent& last) {
    std::vector<LocalEvent> out;
    // Polls every 2 ms for up to 20 s; the result includes every event received on the way, not
    // only `last`.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto msg = receiver->try_receive();
      if (!msg) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      out.push_back(std::get<DriveEngineMsg::Local>(msg->value).event);
      if (out.back() == last) return out;
    }
    ADD_FAILURE() << "the watcher never reported the last change";
    return out;
  }

  // The watch opens on the watcher's thread: it is open once a change made now is reported.
  void wait_watching() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // Writes again on each pass, because a write made before the watch opens is never reported.
      write_plain("ready.txt", "r");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!drain().empty()) {
        // Waits and drains again so that late events for ready.txt do not leak into the test's own
        // expectations.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        drain();
        return;
      }
    }
    ADD_FAILURE() << "the watcher never started";
  }

  std::optional<runtime::Sender<DriveEngineMsg>> sender;
  std::optional<runtime::Receiver<DriveEngineMsg>> receiver;
  // Both are shared because the watcher thread holds them too, and may outlive a local variable.
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<DriveWatcherDir> watcher_dir = std::make_shared<DriveWatcherDir>();
  bool started = false;
};

TEST_F(WatcherTest, RecordsBecomeEventsWithRenamesPairedAcrossReads) {
  ScriptedWatcher watcher;
  ASSERT_TRUE(start(watcher));
  while (!watcher.opened) std::this_thread::yield();
  ScriptedWatch& watch = *watcher.opened;
  // Added and modified records become LocalChanged and removed becomes LocalRemoved. An old name
  // followed by a new name becomes one LocalRenamed, and a new name with no old name before it
  // becomes LocalChanged. The old name at the end of this batch waits for its new name in the next
  // one.
  watch.queue(records({{FsChangeAction::added, "Docs/new.txt"},
                       {FsChangeAction::removed, "old.txt"},
                       {FsChangeAction::modified, "Docs/new.txt"},
                       {FsChangeAction::renamed_old_name, "a.txt"},
                       {FsChangeAction::renamed_new_name, "Docs/b.txt"},
                       {FsChangeAction::renamed_new_name, "orphan.txt"},
                       {FsChangeAction::renamed_old_name, "split/from.txt"}}));
  // The second record's name is not valid UTF-8; it is still reported, with its bad byte replaced,
  // as the expected event shows.
  watch.queue(
      records({{FsChangeAction::renamed_new_name, "split/to.txt"}, {FsChangeAction::added, "caf\xe9.txt"}}));
  watch.wait_taken(2);
  // The watcher has handled the first batch once it asks for the third.
  watch.queue(records({{FsChangeAction::added, "last.txt"}}));
  watch.wait_taken(3);
  EXPECT_EQ(
      until(LocalChanged{"last.txt"}),
      (std::vector<LocalEvent>{LocalChanged{"Docs/new.txt"}, LocalRemoved{"old.txt"},
                               LocalChanged{"Docs/new.txt"}, LocalRenamed{"a.txt", "Docs/b.txt"},
                               LocalChanged{"orphan.txt"}, LocalRenamed{"split/from.txt", "split/to.txt"},
                               LocalChanged{"caf\xef\xbf\xbd.txt"}, LocalChanged{"last.txt"}}));
  // Every read asks for a 65536-byte buffer.
  EXPECT_EQ(watch.buffer.load(), 65536u);
}

TEST_F(WatcherTest, LostRecordsAreOnlyLogged) {
  log::Capture capture;
  ScriptedWatcher watcher;
  ASSERT_TRUE(start(watcher));
  while (!watcher.opened) std::this_thread::yield();
  // A batch flagged as lost produces no event, only a log line, and the watcher goes on to the
  // next batch.
  watcher.opened.load()->queue(FsChanges{true, {}});
  watcher.opened.load()->queue(records({{FsChangeAction::added, "after.txt"}}));
  EXPECT_EQ(until(LocalChanged{"after.txt"}), std::vector<LocalEvent>{LocalChanged{"after.txt"}});
  EXPECT_EQ(
      capture.messages(kWindowsLogTarget),
      std::vector<std::string>{"drive: too many changes at once; they'll be picked up on the next start"});
}

TEST_F(WatcherTest, AFailedReadIsRetriedAfterASecond) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  ScriptedWatcher watcher;
  ASSERT_TRUE(start(watcher));
  while (!watcher.opened) std::this_thread::yield();
  ScriptedWatch& watch = *watcher.opened;
  // The first read fails and the second would succeed.
  watch.queue(
      std::unexpected(platform::PlatformError{platform::PlatformErrorCode::failed, "gone for a moment"}));
  watch.queue(records({{FsChangeAction::added, "a.txt"}}));
  watch.wait_taken(1);
  while (clock.armed() == 0) std::this_thread::yield();
  // The watcher has armed a wait on the manual clock after the failure, and it reads nothing more
  // until that wait fires.
  EXPECT_EQ(watch.reads, 1) << "no read before the second has passed";
  // At 999 ms the retry is still pending; the next millisecond makes a full second and lets the
  // read go.
  clock.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(watch.reads, 1);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(until(LocalChanged{"a.txt"}), std::vector<LocalEvent>{LocalChanged{"a.txt"}});
  stop();  // before the clock goes
}

TEST_F(WatcherTest, StoppingCancelsThePendingReadAndEndsTheThread) {
  ScriptedWatcher watcher;
  ASSERT_TRUE(start(watcher));
  while (!watcher.opened) std::this_thread::yield();
  // Stopping cancels the read blocked on the empty queue, so the thread ends having sent nothing.
  stop();
  EXPECT_TRUE(drain().empty());

  // A stop that comes before the thread got going ends it before its first read.
  auto early_flag = std::make_shared<std::atomic<bool>>(false);
  auto early_dir = std::make_shared<DriveWatcherDir>();
  // The stop is set before the thread starts; starting still succeeds, and the thread ends on its
  // own.
  drive_watcher_stop(*early_flag, *early_dir);
  ASSERT_TRUE(
      drive_watcher_thread(watcher, DriveWatcherParts{host, *sender, nullptr, early_flag, early_dir}));
  early_dir->wait_ended();
}

TEST_F(WatcherTest, AFolderThatCannotBeWatchedOrAThreadThatCannotBeMade) {
  log::Capture capture;
  ScriptedWatcher watcher;
  watcher.refuse = true;
  // Starting succeeds even though the watch is refused: the refusal is logged from the thread,
  // which then ends.
  ASSERT_TRUE(start(watcher));
  watcher_dir->wait_ended();
  EXPECT_EQ(capture.messages(kWindowsLogTarget),
            std::vector<std::string>{"drive: can't watch Quorvel Drive for changes: access_denied: no"});

  auto no_thread_dir = std::make_shared<DriveWatcherDir>();
  // When no thread can be spawned, the call returns false, and wait_ended still returns, so the
  // shared state counts as ended.
  EXPECT_FALSE(drive_watcher_thread(watcher,
                                    DriveWatcherParts{host, *sender, nullptr, stop_flag, no_thread_dir},
                                    [](std::function<void()>) -> std::expected<void, std::string> {
                                      return std::unexpected(std::string("Resource temporarily unavailable"));
                                    }));
  no_thread_dir->wait_ended();
}

// ---- On the real folder ----

TEST_F(WatcherTest, RenamesAndMovesInAndOutOfTheFolder) {
  platform::emulated::EmulatedFsWatcher watcher;
  write_plain("Docs/a.txt", "a");
  fs::create_directories(root / "Other");
  fs::create_directories(dir.path() / "outside");
  ASSERT_TRUE(start(watcher));
  wait_watching();

  // A rename inside the root is reported as a rename; a move out is reported as a removal at the
  // old path; a move in is reported as a change at the new path.
  fs::rename(root / "Docs/a.txt", root / "Docs/b.txt");
  fs::rename(root / "Docs/b.txt", root / "Other/b.txt");
  fs::rename(root / "Other/b.txt", dir.path() / "outside/b.txt");
  fs::rename(dir.path() / "outside/b.txt", root / "Docs/back.txt");
  auto got = until(LocalChanged{"Docs/back.txt"});
  EXPECT_EQ(got, (std::vector<LocalEvent>{LocalRenamed{"Docs/a.txt", "Docs/b.txt"},
                                          LocalRenamed{"Docs/b.txt", "Other/b.txt"},
                                          LocalRemoved{"Other/b.txt"}, LocalChanged{"Docs/back.txt"}}));

  fs::create_directories(dir.path() / "outside/Made/inner");
  std::fclose(std::fopen((dir.path() / "outside/Made/inner/x.txt").c_str(), "wb"));
  // A folder moved in is reported first, and its inner folder is reported as well even though only
  // the top folder was moved.
  fs::rename(dir.path() / "outside/Made", root / "Made");
  got = until(LocalChanged{"Made/inner/x.txt"});
  EXPECT_EQ(got.front(), LocalEvent(LocalChanged{"Made"}));
  EXPECT_NE(std::find(got.begin(), got.end(), LocalEvent(LocalChanged{"Made/inner"})), got.end());
}

TEST_F(WatcherTest, TheUsersWorkInsideWhatTheProgramJustTouchedReachesTheEngine) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  platform::emulated::EmulatedFsWatcher watcher;
  write_plain("Docs/keep.txt", "k");
  write_plain("Docs/gone.txt", "g");
  ASSERT_TRUE(start(watcher));
  wait_watching();

  // These three changes go through the host, so the watcher treats them as the program's own and
  // reports none of them.
  ASSERT_TRUE(host->create_folder("Fresh"));
  ASSERT_TRUE(host->rename("Docs", "Papers"));
  ASSERT_TRUE(host->create_placeholder("Fresh/theirs.txt", file_record("n1", 0)));
  // user.txt is written three seconds after the program made Fresh, and is still reported: the
  // program's recent work on a folder does not hide new files written under it.
  clock.advance(std::chrono::seconds(3));
  write_plain("Fresh/user.txt", "written at once");
  ASSERT_TRUE(fs::remove(root / "Papers/gone.txt"));
  write_plain("mark-1.txt", "");
  // The folder's own creation, its move and the placeholder's are the program's; the rest is the user's.
  auto got = until(LocalChanged{"mark-1.txt"});
  auto has = [&](const LocalEvent& event) { return std::find(got.begin(), got.end(), event) != got.end(); };
  EXPECT_TRUE(has(LocalChanged{"Fresh/user.txt"}));
  EXPECT_TRUE(has(LocalRemoved{"Papers/gone.txt"}));
  EXPECT_FALSE(has(LocalChanged{"Fresh"}));
  EXPECT_FALSE(has(LocalRenamed{"Docs", "Papers"}));
  EXPECT_FALSE(has(LocalChanged{"Fresh/theirs.txt"}));

  clock.advance(std::chrono::seconds(3));
  // Six seconds after the program created theirs.txt, a write to it is reported as the user's.
  write_plain("Fresh/theirs.txt", "6 s later: a change of the program's file is the user's");
  EXPECT_EQ(until(LocalChanged{"Fresh/theirs.txt"}).front(), LocalEvent(LocalChanged{"Fresh/theirs.txt"}));
  stop();  // before the clock goes
}

TEST_F(WatcherTest, PinningInTheFileExplorerReadsTheFileIn) {
  base::ManualClock clock;
  base::ScopedClock scoped(clock);
  connect_serving();
  {
    std::lock_guard lock(mutex);
    contents["t1:n1"] = "pinned data";
  }
  ASSERT_TRUE(host->create_placeholder("kept.txt", file_record("n1", 11)));
  // Moves six seconds past the placeholder's creation, so the pin change below is not taken for
  // the program's own work.
  clock.advance(std::chrono::seconds(6));
  platform::emulated::EmulatedFsWatcher watcher;
  ASSERT_TRUE(start(watcher));
  wait_watching();
  // Pinning is reported as a change of the file, and the watcher's handling of it starts the
  // download.
  ASSERT_TRUE(cf.user_pin(root / "kept.txt", true));
  until(LocalChanged{"kept.txt"});
  // The download runs on the hydrator, so the test waits for it before reading the file.
  host->hydrator().wait_idle();
  EXPECT_EQ(read_disk(root / "kept.txt"), "pinned data");
  stop();  // before the clock goes
}

}  // namespace
}  // namespace quorvel::drive
