// The Drive engine's task against the fake service over real sockets, an in-memory Drive folder, a real
// store file and the manual clock.

#include <gmock/gmock.h>

#include "auth_fixture.hpp"
#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "fake_service/drive.hpp"
#include "src/drive/drive_api.hpp"
#include "src/drive/engine/engine.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/testing/memory_host.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using drive::EngineState;
using json = nlohmann::json;

class DriveEngineTest : public AuthFixture {
 protected:
  DriveEngineTest()
      : folder(std::filesystem::temp_directory_path() /
               ("quorvel-drive-engine-" + base::hex_lower(base::random_bytes(8)))) {
    std::filesystem::create_directories(folder);
    fake().add_table("t1");
    fake().set_roots(json::array({root_json("r1", "My Drive", "t1", "MY_DRIVE")}));
    store_grant();
  }
  ~DriveEngineTest() override {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  static json root_json(std::string key, std::string name, std::string table, std::string kind) {
    return {{"rootKey", key}, {"displayName", name}, {"tableId", table},
            {"kind", kind},   {"writable", true},    {"path", "/"}};
  }
  fake::Drive& fake() { return service.drive(); }

  void start(bool records_reset = false) {
    auto opened = drive::drive_store_open(folder / "c-1.sqlite");
    ASSERT_TRUE(opened) << opened.error();
    drive::DriveEngineApp engine_app{drive::drive_request_fn(app),
                                     [] { return std::optional<std::string>("DESK01"); },
                                     [] { return std::string("2026-03-05"); }};
    drive::DriveRoots roots;
    roots.drives.push_back(drive::Root{"r1", "My Drive", "t1", "/", true, drive::RootKind::MyDrive});
    shared = std::make_shared<drive::DriveEngineShared>(
        std::move(engine_app), std::move(opened->store), records_reset || opened->records_reset, host,
        [this](const drive::EngineStatus& status) {
          std::lock_guard lock(mutex);
          statuses.push_back(status);
        },
        std::move(roots));
    sender.emplace(drive::drive_engine_start(app.runtime(), shared).sender);
    turn(50ms);  // even an engine with everything due waits 50 ms
  }
  void stop() {
    if (!shared) return;
    shared->stop_requested = true;
    sender.reset();
    turn();
    shared.reset();
  }
  void send(drive::DriveEngineMsg message) { sender->send(std::move(message)); }
  // Moves the clock by `by`, deadline by deadline, letting every turn that falls due run to its next wait.
  void turn(base::nanoseconds by = 0ns) {
    for (;;) {
      settle_calls();
      if (by <= 0ns) return;
      base::nanoseconds step = std::min(by, next_wait().value_or(by));
      if (step <= 0ns) step = by;
      advance(step);
      by -= step;
    }
  }
  void settle_calls() {
    for (int i = 0; i < 5000; ++i) {
      advance(0ns);
      if (in_flight == 0) {
        advance(0ns);
        if (in_flight == 0) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "a Drive call never came back";
  }

  std::optional<drive::EngineStatus> last_status() {
    std::lock_guard lock(mutex);
    if (statuses.empty()) return std::nullopt;
    return statuses.back();
  }
  std::size_t status_count() {
    std::lock_guard lock(mutex);
    return statuses.size();
  }
  std::size_t drive_calls() {
    std::size_t n = 0;
    for (const auto& r : service.requests())
      if (r.path.starts_with("/quorveldb/drive/")) ++n;
    return n;
  }

  std::filesystem::path folder;
  std::shared_ptr<drive::testing::MemoryDriveHost> host = std::make_shared<drive::testing::MemoryDriveHost>();
  std::shared_ptr<drive::DriveEngineShared> shared;
  std::optional<runtime::Sender<drive::DriveEngineMsg>> sender;
  std::vector<drive::EngineStatus> statuses;
  std::atomic<int> in_flight{0};
};

TEST_F(DriveEngineTest, TheFirstTurnsBringTheDriveIntoTheFolderAndFollowItsFeed) {
  const std::string a = fake().put_file("t1", "/a.txt", "alpha");
  fake().put_file("t1", "/F/b.txt", "beta");
  start();
  EXPECT_EQ(host->stat("My Drive/a.txt")->identity, "t1:" + a);
  EXPECT_TRUE(host->stat("My Drive/F/b.txt")->in_sync);
  EXPECT_EQ(last_status()->state, EngineState::UpToDate);

  fake().put_file("t1", "/c.txt", "gamma");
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
  EXPECT_EQ(next_wait(), std::optional<base::nanoseconds>(60s));  // no 50 ms wake-ups
  turn(10min);
  EXPECT_EQ(drive_calls(), calls);

  // Pause and unpause in one batch: unpaused, and the feed is read at once.
  send({drive::DriveEngineMsg::SetPaused{true}});
  send({drive::DriveEngineMsg::SetPaused{false}});
  turn();
  EXPECT_EQ(last_status()->state, EngineState::UpToDate);
  EXPECT_GT(service.count("/quorveldb/drive/changes"), 0u);
  EXPECT_GT(drive_calls(), calls);
}

TEST_F(DriveEngineTest, APolicyAgainstDesktopSyncBlocksTheEngineForTheRun) {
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
  for (const char* path : {"/quorveldb/drive/desktop/roots", "/quorveldb/drive/changes"})
    service.behave(path, fake::Behaviour::drop());
  start();
  EXPECT_EQ(last_status()->state, EngineState::Offline);
  EXPECT_FALSE(last_status()->last_error);
}

TEST_F(DriveEngineTest, AMalformedPageIsABadResponseAndTheEngineKeepsTurning) {
  start();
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
  log::Capture capture;
  start(true);
  EXPECT_TRUE(capture.contains(log::Level::info, drive::kEngineLogTarget,
                               "drive: local records were reset; relisting everything"));
  auto row = drive::drive_store_node_by_id(*shared->store, "t1", a);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->rel, "My Drive/a.txt");
  EXPECT_EQ(host->item("My Drive/mine.txt")->bytes, "local only");
  EXPECT_TRUE(capture.contains(log::Level::info, drive::kEngineLogTarget,
                               "drive: checked 1 drive(s) against the server (0 stale item(s) removed)"));
}

}  // namespace
}  // namespace quorvel::testing
