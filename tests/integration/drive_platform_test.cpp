// Drive on the emulated cloud files against the fake service's Drive: the commands turn it on, the engine
// fills the folder with placeholders, a read fetches a file's data, and turning it off keeps what is not
// in sync.

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "fake_service/drive.hpp"
#include "sign_in_fixture.hpp"
#include "src/drive/start.hpp"
#include "src/drive/windows/platform.hpp"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Runs the Windows Drive platform over the emulated system, keeping its data under the test
// folder, and signs in to company "c-1" before every test.
class DrivePlatformTest : public SignInFixture {
 protected:
  void SetUp() override {
    // Threads of Drive (the watcher, hydrations) pass `gate` first when a test sets one.
    drive::DriveThreadSpawn spawn = [this](std::function<void()> body) {
      if (gate) gate();
      return drive::drive_spawn_detached_thread(std::move(body));
    };
    // Ownership passes to custom_drive_platform; platform stays a non-owning pointer that the
    // tests call into.
    auto made = std::make_unique<drive::WindowsDrivePlatform>(
        system->platform(), drive::WindowsDrivePlatformOptions{folder.path() / "data", std::move(spawn)});
    platform = made.get();
    custom_drive_platform = std::move(made);
    // Hooks in drive_start_in_background, so a sign-in or a command can start Drive in the
    // background.
    auth_state->hooks.drive_start_in_background = drive::drive_start_in_background;
    start_with_browser(false);
    // Every status event's payload is kept in statuses, guarded by events_mutex.
    h.app->listen("quorvel://drive-status", [this](const framework::Event& e) {
      std::lock_guard lock(events_mutex);
      statuses.push_back(e.payload);
    });
    // Company "c-1" is what the shell id, the store's file name and the switch tests expect.
    sign_in("c-1");
  }
  // Stores the refresh token, opens a session with an access token valid for an hour (3'600'000
  // ms), and only then raises the signed-in flag.
  void sign_in(const std::string& company) {
    const std::string refresh = service.accounts().sign_in();
    ASSERT_TRUE(credential_set(credential_scope(*h.app), kEntryRefresh, refresh));
    auth_establish_session(
        *h.app, SessionInfo{"u-1", "ada@example.com", company, "Acme", "g-1", std::nullopt},
        AccessToken{service.accounts().issue_access_token(refresh), base::now_ms() + 3'600'000});
    auth_state->signed_in.set(true);
  }
  // Dereferences the lookup's result, so the test that makes the known-folder lookup fail takes
  // the folder's path before doing so.
  fs::path profile() { return *system->known_folders().path(platform::KnownFolder::profile); }
  fs::path drive_folder() { return profile() / "Quorvel Drive"; }
  fs::path unsynced() { return profile() / "Quorvel Drive - unsynced files"; }
  platform::emulated::EmulatedCloudFiles& cf() { return system->cloud_files(); }
  json status() { return drive::drive_status_to_json(drive::drive_status_snapshot(*drive_state)); }
  // Moves the clock half a second at a time, serving the main loop, until the status shows `state` (two
  // minutes of virtual time at most).
  bool reaches(std::string_view state) {
    // 240 steps of 500 ms make the two minutes; the state is checked once more after the last
    // step.
    for (int step = 0; step < 240; ++step) {
      if (status()["state"] == state) return true;
      advance(500ms);
    }
    return status()["state"] == state;
  }
  // A file that cannot be opened reads as an empty string.
  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  drive::WindowsDrivePlatform* platform = nullptr;
  // Empty by default, so spawns pass straight through.
  std::function<void()> gate;
  std::mutex events_mutex;
  std::vector<json> statuses;
};

TEST_F(DrivePlatformTest, EnableReachesUpToDateAndDisableKeepsUnsyncedFiles) {
  // The reply already names the folder, before the engine has synced anything.
  const json reply = json::parse(answer("drive_enable"));
  EXPECT_EQ(reply["enabled"], true);
  EXPECT_EQ(reply["rootPath"], drive_folder().string());
  ASSERT_TRUE(reaches("up_to_date")) << status().dump();

  // Registered with the shell under the program's id, the store named after the company.
  const auto shell = cf().shell_registrations();
  ASSERT_EQ(shell.size(), 1u);
  const std::string id = shell.begin()->first;
  // The id ends in "!" and the company id; the switch test waits for one ending in "!c-2".
  EXPECT_THAT(id, ::testing::MatchesRegex("QuorvelDrive!S-1-22-1-[0-9]+!c-1"));
  EXPECT_EQ(shell.begin()->second.display_name, "Quorvel Drive");
  EXPECT_EQ(shell.begin()->second.version, "1.0.1");
  // The registration's context holds the bytes of the id itself.
  EXPECT_EQ(shell.begin()->second.context, std::vector<uint8_t>(id.begin(), id.end()));
  EXPECT_TRUE(cf().is_connected(drive_folder()));
  // One store per company, named after the company id.
  const fs::path store = folder.path() / "data" / "drive" / "c-1.sqlite";
  EXPECT_TRUE(fs::exists(store));

  // The seeded drive is there as placeholders, and a read fetches the data.
  const fs::path welcome = drive_folder() / "My Drive" / "Welcome.txt";
  // "Welcome.txt" comes from the seeded drive, whose root appears as "My Drive".
  auto info = cf().placeholder_info(welcome);
  ASSERT_TRUE(info) << "no placeholder at " << welcome;
  EXPECT_TRUE(info->in_sync);
  EXPECT_TRUE(cf().placeholder_info(drive_folder() / "My Drive" / "Projects" / "plan.txt"));
  std::optional<std::string> read;
  std::atomic<bool> read_done{false};
  // The read blocks until the file is hydrated, and hydration needs the main loop, so the read
  // runs on its own thread while this one serves the loop for up to 20 seconds.
  std::thread reader([&] {
    auto got = cf().user_read_all(welcome);
    if (got) read = *got;
    read_done = true;
  });
  h.app->loop().run_until([&] { return read_done.load(); }, std::chrono::seconds(20));
  // Joined before read is checked, so the reader's writes are visible here.
  reader.join();
  EXPECT_EQ(read, "Welcome to Quorvel Drive.\n");

  // The folder's item is found for the command-line switches.
  auto item = platform->item_for_path(welcome.string());
  ASSERT_TRUE(item);
  // The table of the seeded drive's root.
  EXPECT_EQ(item->table_id, "t-my");

  // A file of the user's that never reached the service is kept when Drive is turned off.
  { std::ofstream(drive_folder() / "My Drive" / "Projects" / "mine.txt") << "only here"; }
  // The turn-off's reply comes back with the folder, the store and the registration already gone.
  const json off = json::parse(answer("drive_disable"));
  EXPECT_EQ(off["state"], "off");
  EXPECT_EQ(off["rootPath"], nullptr);
  EXPECT_FALSE(fs::exists(drive_folder()));
  EXPECT_FALSE(fs::exists(store));
  EXPECT_TRUE(cf().shell_registrations().empty());
  // Once Drive is off, no path maps to an item.
  EXPECT_FALSE(platform->item_for_path(welcome.string()));
  // No time passed for the engine to upload it, so it is kept at its place in the unsynced-files folder.
  EXPECT_EQ(read_file(unsynced() / "My Drive" / "Projects" / "mine.txt"), "only here");
}

TEST_F(DrivePlatformTest, TheFolderAndRefreshNeverWaitForAStart) {
  // The start stops at its last step, holding the platform, until the test lets it go.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  // Marks that the start has arrived and wakes the test, then blocks until the test releases it.
  gate = [&] {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };
  // The reply is collected later with answer_of, since the start cannot finish while held.
  auto reply = begin("drive_enable");
  // Serves the main loop until the start sits in the gate.
  ASSERT_TRUE(h.pump_until([&] {
    std::lock_guard lock(mutex);
    return entered;
  }));
  // Asked while the start is held, the platform answers at once with no folder.
  EXPECT_EQ(platform->root_path(), std::nullopt);
  // Must return without waiting for the held start.
  platform->refresh();
  EXPECT_EQ(json::parse(answer("drive_status"))["state"], "starting");
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so the gate's wait predicate cannot miss it.
    released = true;
  }
  changed.notify_all();
  // Once let go, the start finishes and the pending reply carries the folder.
  EXPECT_EQ(answer_of(reply)["rootPath"], drive_folder().string());
  // The gate refers to this test's locals, so it is cleared before they go out of scope.
  gate = nullptr;
}

TEST_F(DrivePlatformTest, WithNoPlaceToKeepThemUnsyncedFilesStayInTheFolder) {
  (void)answer("drive_enable");
  ASSERT_TRUE(reaches("up_to_date"));
  // Taken before the known-folder lookup is made to fail, since drive_folder() depends on it.
  const fs::path root = drive_folder();
  { std::ofstream(root / "My Drive" / "Projects" / "mine.txt") << "only here"; }
  // With no profile folder there is nowhere to put the unsynced-files folder.
  system->known_folders().failures().fail(
      "known_folders.path", platform::PlatformError{platform::PlatformErrorCode::failed, "gone", 0});
  EXPECT_EQ(json::parse(answer("drive_disable"))["state"], "off");
  // The user's file stays where it was.
  EXPECT_EQ(read_file(root / "My Drive" / "Projects" / "mine.txt"), "only here");
  EXPECT_FALSE(fs::exists(root / "My Drive" / "Welcome.txt")) << "in-sync placeholders go";
  EXPECT_TRUE(cf().shell_registrations().empty());
  // The store is removed even so.
  EXPECT_FALSE(fs::exists(folder.path() / "data" / "drive" / "c-1.sqlite"));
}

TEST_F(DrivePlatformTest, AShellThatRefusesLeavesTheFilterRegistration) {
  // Only the shell registration is refused; the start goes on.
  cf().failures().fail("cloud_files.shell_register",
                       platform::PlatformError{platform::PlatformErrorCode::failed, "refused", 0});
  (void)answer("drive_enable");
  // Drive still reaches up to date without a shell registration.
  ASSERT_TRUE(reaches("up_to_date")) << status().dump();
  EXPECT_TRUE(cf().shell_registrations().empty());
  const auto filter = cf().filter_registrations();
  ASSERT_EQ(filter.size(), 1u);
  // The filter registration is keyed by the Drive folder and carries the provider's display name.
  EXPECT_EQ(filter.begin()->first, drive_folder());
  EXPECT_EQ(filter.begin()->second.provider_name, "Quorvel Drive");
  (void)answer("drive_disable");
  // The turn-off removes the filter registration as well.
  EXPECT_TRUE(cf().filter_registrations().empty());
}

TEST_F(DrivePlatformTest, AFailedStartLeavesItsRegistrationForTheNextTurnOff) {
  // Connecting the folder fails, so the start ends in error after it has registered with the
  // shell.
  cf().failures().fail("cloud_files.connect",
                       platform::PlatformError{platform::PlatformErrorCode::failed, "no", 0});
  const json reply = json::parse(answer("drive_enable"));
  EXPECT_EQ(reply["state"], "error");
  EXPECT_EQ(reply["lastError"],
            "Quorvel Drive couldn't be set up on this computer. Try again, or restart the app.");
  EXPECT_EQ(reply["rootPath"], nullptr);
  // The shell registration made before the failure is still there.
  EXPECT_EQ(cf().shell_registrations().size(), 1u);
  // Cleared so that the turn-off itself can succeed.
  cf().failures().clear("cloud_files.connect");
  (void)answer("drive_disable");
  EXPECT_TRUE(cf().shell_registrations().empty())
      << "a stop with nothing running removes the program's roots";
}

TEST_F(DrivePlatformTest, ACompanySwitchReplacesTheSyncRoot) {
  // A table for company two's Drive to start on.
  service.drive().add_table("t-two");
  (void)answer("drive_enable");
  ASSERT_TRUE(reaches("up_to_date"));
  { std::ofstream(drive_folder() / "My Drive" / "draft.tmp") << "ignored"; }
  (void)answer("auth_switch_company", R"({"companyId": "c-2"})");
  // Waits until the single shell registration is company two's: the old one removed and the new
  // one made.
  ASSERT_TRUE(h.pump_until([&] {
    const auto shell = cf().shell_registrations();
    return shell.size() == 1 && shell.begin()->first.ends_with("!c-2");
  }));
  ASSERT_TRUE(reaches("up_to_date"));
  // The first company's store is deleted and the second's created.
  EXPECT_FALSE(fs::exists(folder.path() / "data" / "drive" / "c-1.sqlite"));
  EXPECT_TRUE(fs::exists(folder.path() / "data" / "drive" / "c-2.sqlite"));
  // The ".tmp" file written before the switch is not carried into the unsynced-files folder.
  EXPECT_FALSE(fs::exists(unsynced() / "My Drive" / "draft.tmp")) << "an ignored file is the system's";
  EXPECT_EQ(drive::drive_current_account(*drive_state)->company_id, "c-2");
}

TEST_F(DrivePlatformTest, AFileHeldOpenAtACompanySwitchNeverReachesTheOtherCompanysDrive) {
  (void)answer("drive_enable");
  ASSERT_TRUE(reaches("up_to_date"));
  // Paused so the engine cannot upload "mine.txt" to company one before the switch.
  ASSERT_TRUE(platform->set_paused(true));
  const fs::path mine = drive_folder() / "My Drive" / "Projects" / "mine.txt";
  { std::ofstream(mine) << "company one only"; }
  // Holding the file open keeps it from being moved out of the folder.
  auto held = cf().user_open(mine);
  ASSERT_TRUE(held);
  // Company two has a drive of its own by the same name.
  service.drive().add_table("t-two");
  // Company two's root has the same display name, so a file left at the same relative path would
  // sit inside company two's drive.
  service.drive().set_roots(json::array({{{"rootKey", "my"},
                                          {"displayName", "My Drive"},
                                          {"tableId", "t-two"},
                                          {"kind", "MY_DRIVE"},
                                          {"writable", true}}}));
  (void)answer("auth_switch_company", R"({"companyId": "c-2"})");
  // The switch stops at the open file and reports it.
  ASSERT_TRUE(reaches("error"));
  EXPECT_EQ(
      status()["lastError"],
      "Some files in the Quorvel Drive folder are open in another program. Close them and Quorvel Drive "
      "will try again.");
  // The file is untouched while it is open.
  EXPECT_EQ(read_file(mine), "company one only");

  // Closed, the file moves out at the next try, before company two's Drive starts.
  cf().user_close(*held);
  // The retry is driven by the virtual clock that reaches advances.
  ASSERT_TRUE(reaches("up_to_date")) << status().dump();
  EXPECT_EQ(drive::drive_current_account(*drive_state)->company_id, "c-2");
  EXPECT_EQ(read_file(unsynced() / "My Drive" / "Projects" / "mine.txt"), "company one only");
  EXPECT_FALSE(fs::exists(mine));
  // The file never reached company two's table.
  EXPECT_FALSE(service.drive().id_at("t-two", "/Projects/mine.txt"));
}

}  // namespace
}  // namespace quorvel::testing
