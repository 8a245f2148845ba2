/*
 * Tests how the engine turns its loop state, queued jobs and shared counters into one status for
 * the sink, how it records errors, how long it sleeps between turns, and what the start-up scan
 * finds. The fixture moves the opened store into a DriveEngineShared whose sink appends every
 * status it gets to seen_, and hands the store back to store_ on teardown. Each test builds its
 * own EngineLoopState and calls the engine's step functions directly, with no runtime.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "src/drive/engine/engine.hpp"
#include "src/drive/engine/engine_state.hpp"
#include "src/drive/engine/engine_steps.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/testing/memory_host.hpp"
#include "store_fixture.hpp"

namespace quorvel::drive {
namespace {

class EngineStatusTest : public testing::StoreFixture {
 protected:
  EngineStatusTest() {
    open();
    // The host is null and the roots are empty here; only the start-up scan test installs a host
    // and roots.
    shared_ = std::make_unique<DriveEngineShared>(
        DriveEngineApp{}, std::move(store_), false, nullptr,
        [this](const EngineStatus& s) { seen_.push_back(s); }, DriveRoots{});
  }
  ~EngineStatusTest() override { store_ = std::move(shared_->store); }

  void queue_job(JobKind kind) {
    drive_store_enqueue_job(*shared_->store, std::vector<DriveJob>{drive_job_new(kind, "My Drive/a.txt")});
  }

  std::unique_ptr<DriveEngineShared> shared_;
  std::vector<EngineStatus> seen_;
};

// Cases run in priority order: blocked beats paused, paused beats offline, offline beats syncing,
// and an error shows only when none of those applies. pending_downloads follows running_hydrations
// in every case, whatever the state.
TEST_F(EngineStatusTest, StateFollowsTheRuleInOrder) {
  struct Case {
    const char* name;
    bool blocked, paused, offline, pending_event, check, error;
    uint32_t hydrations;
    EngineState state;
    uint32_t downloads;
  };
  const Case cases[] = {
      {"idle", false, false, false, false, false, false, 0, EngineState::UpToDate, 0},
      {"idle with an error", false, false, false, false, false, true, 0, EngineState::Error, 0},
      {"blocked beats paused", true, true, true, true, false, false, 2, EngineState::BlockedByAdmin, 2},
      {"paused beats offline", false, true, true, false, false, false, 0, EngineState::Paused, 0},
      {"offline", false, false, true, false, false, true, 1, EngineState::Offline, 1},
      {"pending event", false, false, false, true, false, true, 0, EngineState::Syncing, 0},
      {"check running", false, false, false, false, true, false, 0, EngineState::Syncing, 0},
      {"hydrating", false, false, false, false, false, true, 3, EngineState::Syncing, 3},
  };
  for (const Case& c : cases) {
    EngineLoopState loop;
    loop.blocked = c.blocked;
    loop.paused = c.paused;
    loop.offline = c.offline;
    if (c.pending_event) loop.pending_events.push_back(LocalChanged{"My Drive/a"});
    if (c.check) loop.check.emplace();
    if (c.error) loop.last_error = "boom";
    shared_->running_hydrations = c.hydrations;
    // The sink is only told of a status that differs from the last one, so the last status is
    // cleared for each case; otherwise two equal cases in a row would send nothing.
    seen_.clear();
    *shared_->last_status.lock() = std::nullopt;
    drive_engine_status_snapshot(*shared_, loop);
    ASSERT_EQ(seen_.size(), 1u) << c.name;
    EXPECT_EQ(seen_[0].state, c.state) << c.name;
    EXPECT_EQ(seen_[0].pending_downloads, c.downloads) << c.name;
    EXPECT_EQ(seen_[0].last_error, loop.last_error) << c.name;
  }
}

// The two queued jobs make the state Syncing even though last_error is set, and only the Upload
// counts toward pending_uploads.
TEST_F(EngineStatusTest, QueuedJobsMeanSyncingAndUploadsAreCounted) {
  queue_job(JobKind::Upload);
  queue_job(JobKind::Mkdir);
  EngineLoopState loop;
  loop.last_error = "earlier";
  drive_engine_status_snapshot(*shared_, loop);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].state, EngineState::Syncing);
  EXPECT_EQ(seen_[0].pending_uploads, 1u);
}

// Four snapshots reach the sink twice: the second repeats the first, setting last_error turns the
// third into Error, and the fourth repeats the third.
TEST_F(EngineStatusTest, EqualStatusesReachTheSinkOnce) {
  EngineLoopState loop;
  drive_engine_status_snapshot(*shared_, loop);
  drive_engine_status_snapshot(*shared_, loop);
  loop.last_error = "x";
  drive_engine_status_snapshot(*shared_, loop);
  drive_engine_status_snapshot(*shared_, loop);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].state, EngineState::UpToDate);
  EXPECT_EQ(seen_[1].state, EngineState::Error);
}

// A signed-out error sets neither offline nor last_error. An offline error sets only the offline
// flag. A coded drive error stores its text and logs it at info with the code in parentheses.
TEST_F(EngineStatusTest, RecordingErrorsByKind) {
  log::Capture capture;
  EngineLoopState loop;
  drive_engine_set_last_error(loop, DriveError::signed_out());
  EXPECT_FALSE(loop.offline);
  EXPECT_FALSE(loop.last_error);
  drive_engine_set_last_error(loop, DriveError::offline());
  EXPECT_TRUE(loop.offline);
  EXPECT_FALSE(loop.last_error);
  DriveError coded = DriveError::drive("FORBIDDEN", "no");
  drive_engine_set_last_error(loop, coded);
  EXPECT_EQ(loop.last_error, drive_api_error_text(coded));
  EXPECT_TRUE(capture.contains(log::Level::info, kEngineLogTarget,
                               fmt::format("drive: {} (FORBIDDEN)", drive_api_error_text(coded))));
}

// With both deadlines at zero the delay is 50. Otherwise it is the time to the nearest deadline,
// capped at 60'000. Here the held events give 1000, which is shorter than the 1234 poll.
TEST_F(EngineStatusTest, WakeDelayStaysWithinItsBounds) {
  EngineLoopState loop;
  const int64_t now = 1'000'000;
  EXPECT_EQ(drive_engine_wake_delay(*shared_, loop, now), 50);  // deadlines of 0 are past
  loop.next_poll_ms = now + 600'000;
  loop.next_roots_check_ms = now + 600'000;
  EXPECT_EQ(drive_engine_wake_delay(*shared_, loop, now), 60'000);
  loop.next_poll_ms = now + 1234;
  EXPECT_EQ(drive_engine_wake_delay(*shared_, loop, now), 1234);
  loop.pending_events.push_back(LocalChanged{"a"});
  loop.last_event_ms = now - 1000;
  EXPECT_EQ(drive_engine_wake_delay(*shared_, loop, now), 1000);
  loop.relisting = true;  // held events set no deadline
  EXPECT_EQ(drive_engine_wake_delay(*shared_, loop, now), 1234);
  loop.next_poll_ms = now + 60'000;
  loop.check.emplace().retry_at_ms = now + 15'000;  // a relist waiting to retry
  EXPECT_EQ(drive_engine_wake_delay(*shared_, loop, now), 15'000);
  loop.check->retry_at_ms = 0;  // a relist with pages to go goes on at once
  EXPECT_EQ(drive_engine_wake_delay(*shared_, loop, now), 0);
  loop.check.reset();
  loop.next_poll_ms = 0;
  loop.paused = true;  // a paused turn acts on no deadline
  EXPECT_EQ(drive_engine_wake_delay(*shared_, loop, now), 60'000);
}

}  // namespace
}  // namespace quorvel::drive

namespace quorvel::drive {
namespace {

// The scan reports files and folders under the root and still reports a file whose stat fails.
// Neither x.tmp nor anything below it is reported.
TEST_F(EngineStatusTest, TheStartUpScanReportsWhatItFindsButNotInsideIgnoredFolders) {
  auto host = std::make_shared<testing::MemoryDriveHost>();
  host->user_write("My Drive/a.txt", "a");
  host->user_write("My Drive/F/b.txt", "b");
  host->user_write("My Drive/x.tmp/hidden.txt", "ignored folder");
  host->user_write("My Drive/broken.txt", "stat fails");
  host->fail(testing::MemoryDriveHost::Op::Stat, "My Drive/broken.txt");
  // Replacing the roots makes My Drive the only folder the scan walks.
  shared_->host = host;
  *shared_->roots.write() = DriveRoots{{Root{"r1", "My Drive", "t1", "/", true, RootKind::MyDrive}}, {}, {}};

  std::vector<LocalEvent> events = drive_engine_startup_scan(*shared_);
  std::vector<std::string> paths;
  // Each event is taken to be LocalChanged; std::get throws if the scan returns any other kind.
  for (const LocalEvent& e : events) paths.push_back(std::get<LocalChanged>(e).path);
  // The list is sorted so the check does not depend on the order the scan walks in.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"My Drive/F", "My Drive/F/b.txt", "My Drive/a.txt",
                                             "My Drive/broken.txt"}));
}

}  // namespace
}  // namespace quorvel::drive
