// What the engine shows when the drives change: one gone while the program was not running, and the items
// shared with the user before a roots check has listed them.

#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "engine_fixture.hpp"
#include "src/drive/engine/node_store.hpp"

namespace quorvel::drive {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::Field;

class RootsChangeTest : public testing::JobPassFixture {
 protected:
  void run(std::function<boost::asio::awaitable<void>()> step) {
    rt.spawn(std::move(step));
    rt.settle();
  }
  void check_to_the_end() {
    for (int step = 0; engine_.loop.check && step < 20; ++step)
      run([this]() -> boost::asio::awaitable<void> { co_await drive_engine_check_step(engine_); });
    EXPECT_FALSE(engine_.loop.check);
  }
};

// A drive that went away while the program was not running is in no roots at the next start, and the checks
// of a run take only the drives of the roots: its rows and placeholders stayed for good, and opening one
// failed.
TEST_F(RootsChangeTest, TheFirstCheckOfARunClearsADriveThatWentAwayWhileItWasNotRunning) {
  synced_file("n5", "Team/old.txt", 3, "t2");
  std::erase_if(shared_->roots.write()->drives, [](const Root& root) { return root.table_id == "t2"; });
  for (const char* table : {"t1", "t2", "sw"}) ASSERT_TRUE(drive_store_set_cursor(store(), table, "seq-1"));
  service_.answer(200, R"({"items":[],"hasMore":false})");  // My Drive's listing
  service_.answer(200, R"({"items":[],"hasMore":false})");  // the shared folder's

  drive_engine_check_drives(engine_, {"t1", "sw"});
  check_to_the_end();

  EXPECT_FALSE(row("n5", "t2"));
  EXPECT_FALSE(host_->item("Team/old.txt"));
}

// Until a roots check lists what is shared with the user, nothing in its folder has a drive. A file written
// there meanwhile was dropped by the batch, and reached the service only at some later start.
TEST_F(RootsChangeTest, AChangeInASharedFolderBeforeTheSharesAreListedIsPlannedOnceTheyAre) {
  // As a start has them: the drives, no shares yet.
  shared_->roots.write()->shared.clear();
  engine_.loop.roots_loaded = false;
  host_->user_write("Shared with me/Docs/new.txt", "mine");
  batch({LocalChanged{"Shared with me/Docs/new.txt"}}, 10'000);
  EXPECT_TRUE(jobs().empty());

  json roots =
      json::array({{{"rootKey", "r1"}, {"displayName", "My Drive"}, {"tableId", "t1"}, {"kind", "MY_DRIVE"}},
                   {{"rootKey", "r2"}, {"displayName", "Team"}, {"tableId", "t2"}, {"kind", "SHARED_SPACE"}},
                   {{"rootKey", "r3"},
                    {"displayName", "Shared with me"},
                    {"tableId", "sw"},
                    {"kind", "SHARED_WITH_ME"}}});
  service_.answer(200, json{{"roots", roots}}.dump());
  json docs{{"nodeId", "s1"}, {"name", "Docs"}, {"path", "/Docs"}, {"nodeType", "FOLDER"}};
  service_.answer(
      200, json{{"items", json::array({{{"node", docs}, {"role", "EDITOR"}}})}, {"hasMore", false}}.dump());
  run([this]() -> boost::asio::awaitable<void> { co_await drive_engine_roots_check(engine_); });
  ASSERT_TRUE(engine_.loop.roots_loaded);
  batch({}, 20'000);

  EXPECT_THAT(jobs(), ElementsAre(Field(&DriveJob::rel, "Shared with me/Docs/new.txt")));
}

}  // namespace
}  // namespace quorvel::drive
