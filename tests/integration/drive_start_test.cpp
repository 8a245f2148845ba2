// Drive's commands, start, turn-off, retry and sign-in watcher against the fake service's "desktop/roots",
// with a platform of the test's own standing in for the cloud-files folder.

#include <gmock/gmock.h>

#include <mutex>

#include "fake_service/drive.hpp"
#include "sign_in_fixture.hpp"
#include "src/drive/start.hpp"
#include "src/drive/status_update.hpp"

namespace quorvel::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The folder the fake platform reports once started; the open-folder command is expected to hand
// it to explorer.
constexpr const char* kFolder = "/home/ada/Quorvel Drive";
// The service path for Drive's roots, whose replies the tests override and whose requests they
// count.
constexpr const char* kRootsPath = "/quorveldb/drive/desktop/roots";

// Stands in for the cloud-files folder: records each start, stop and pause under mutex, and can be
// told to fail or to report no support.
class FakeDrivePlatform final : public drive::DrivePlatform {
 public:
  bool is_supported() const override { return supported; }
  drive::DriveResultVoid start(drive::DriveStartConfig config) override {
    // Called before the lock is taken, so a hook can publish a status through the app while the
    // start is still under way.
    if (during_start) during_start(config);
    std::lock_guard lock(mutex);
    // The account and roots are recorded even when the start is made to fail.
    starts.push_back(config.account);
    roots = config.roots;
    if (start_fails) {
      root.reset();
      // A failing start clears the folder and returns what the base class's start returns, which
      // the tests see as a failed start.
      return DrivePlatform::start(std::move(config));
    }
    root = kFolder;
    // The generation of the last successful start; tests publish with it to speak as the running
    // engine.
    generation = config.generation;
    return {};
  }
  drive::DriveResultVoid stop() override {
    std::lock_guard lock(mutex);
    // Counted on every call, also when nothing runs, so tests can see a turn-off that asks anyway.
    ++stops;
    root.reset();
    return {};
  }
  drive::DriveResultVoid set_paused(bool paused) override {
    std::lock_guard lock(mutex);
    // With no folder the call goes to the base class and is not recorded.
    if (!root) return DrivePlatform::set_paused(paused);
    pauses.push_back(paused);
    return {};
  }
  std::optional<std::string> root_path() const override {
    std::lock_guard lock(mutex);
    return root;
  }

  std::atomic<bool> supported{true};
  std::atomic<bool> start_fails{false};
  // Not guarded by the mutex; tests set it only while no start runs.
  std::function<void(const drive::DriveStartConfig&)> during_start;
  mutable std::mutex mutex;
  std::optional<std::string> root;
  // The account of every start, in order.
  std::vector<drive::DriveAccount> starts;
  std::vector<drive::Root> roots;
  std::vector<bool> pauses;
  uint64_t generation = 0;
  int stops = 0;
};

// Installs the fake platform; the app is started only in begin_app, so a test can change
// preferences or the runtime configuration first.
class DriveStartTest : public SignInFixture {
 protected:
  void SetUp() override {
    auto platform = std::make_unique<FakeDrivePlatform>();
    fake = platform.get();
    custom_drive_platform = std::move(platform);
    // Hooks in drive_start_in_background, so a sign-in or a company switch can start Drive in the
    // background.
    auth_state->hooks.drive_start_in_background = drive::drive_start_in_background;
  }
  void begin_app() {
    start_with_browser(false);
    // Status events are collected from here on, guarded by events_mutex.
    h.app->listen("quorvel://drive-status", [this](const framework::Event& e) {
      std::lock_guard lock(events_mutex);
      statuses.push_back(e.payload);
    });
  }
  // The defaults match the account the tests expect; a new email or company name under the same
  // company id tests an update of a running account.
  void sign_in(std::string company = "c-1", std::string email = "ada@example.com",
               std::string company_name = "Acme") {
    const std::string refresh = service.accounts().sign_in();
    ASSERT_TRUE(credential_set(credential_scope(*h.app), kEntryRefresh, refresh));
    auth_establish_session(
        *h.app, SessionInfo{"u-1", email, company, company_name, "g-1", std::nullopt},
        AccessToken{service.accounts().issue_access_token(refresh), base::now_ms() + 3'600'000});
    auth_state->signed_in.set(true);
  }
  std::vector<json> seen() {
    // Events are delivered on the main loop, so it is served before the list is read.
    h.pump();
    std::lock_guard lock(events_mutex);
    return statuses;
  }
  json status() { return drive::drive_status_to_json(drive::drive_status_snapshot(*drive_state)); }
  std::vector<std::string> started_companies() {
    std::lock_guard lock(fake->mutex);
    std::vector<std::string> out;
    for (const auto& a : fake->starts) out.push_back(a.company_id);
    return out;
  }
  int stops() {
    std::lock_guard lock(fake->mutex);
    return fake->stops;
  }
  // Runs a routine of the start family on the runtime and waits for it, serving the main loop meanwhile.
  void run(boost::asio::awaitable<void> routine) {
    // Captured by reference; the wait below keeps it alive until the routine has set it.
    std::atomic<bool> done{false};
    // The routine is moved into a shared pointer captured by the spawned lambda, which awaits it
    // and then sets done.
    h.app->runtime().spawn([&, r = std::make_shared<boost::asio::awaitable<void>>(
                                   std::move(routine))]() -> boost::asio::awaitable<void> {
      co_await std::move(*r);
      done = true;
    });
    ASSERT_TRUE(h.pump_until([&] { return done.load(); }));
    // Tasks the routine woke get to run before the test looks at the result.
    settle();
  }
  // Lets every woken task run to its next wait while this thread serves the main loop (an event is
  // delivered there, so settling on this thread alone could wait for ever).
  void settle() { advance(0s); }
  void publish(uint64_t generation, drive::EngineStatus engine) {
    // The sink is bound to generation; the tests check that statuses from a generation no longer
    // current are dropped.
    drive::drive_status_sink(*h.app, generation)(engine);
    // The event is announced on the main loop.
    h.pump();
  }

  FakeDrivePlatform* fake = nullptr;
  std::mutex events_mutex;
  std::vector<json> statuses;
};

TEST_F(DriveStartTest, EnableStartsForTheSessionAndTheReplyMatchesTheEvent) {
  begin_app();
  sign_in();
  // The reply is "starting" with the folder already known and nothing pending.
  const json reply = json::parse(answer("drive_enable"));
  EXPECT_EQ(reply,
            json::parse(R"({"supported":true,"enabled":true,"state":"starting","pendingUploads":0,)"
                        R"("pendingDownloads":0,"lastError":null,"rootPath":"/home/ada/Quorvel Drive"})"));
  // Enabling is saved in the preferences.
  EXPECT_EQ(json::parse(prefs_file())["driveEnabled"], true);
  ASSERT_FALSE(seen().empty());
  EXPECT_EQ(seen().back(), reply) << "the command's reply and the event carry the same object";
  {
    std::lock_guard lock(fake->mutex);
    ASSERT_EQ(fake->starts.size(), 1u);
    // The platform gets the session's account along with the service's address.
    EXPECT_EQ(fake->starts[0],
              (drive::DriveAccount{"u-1", "ada@example.com", "c-1", "Acme", service.http_url()}));
    ASSERT_EQ(fake->roots.size(), 1u);
    // The roots come from the fake service, whose one root uses table "t-my".
    EXPECT_EQ(fake->roots[0].table_id, "t-my");
  }

  // One event per change: the same engine status twice announces once.
  const std::size_t before = seen().size();
  // No error, three pending uploads and Syncing; published twice below.
  const drive::EngineStatus syncing{std::nullopt, 3, 1, drive::EngineState::Syncing};
  publish(fake->generation, syncing);
  publish(fake->generation, syncing);
  // Only the first of the two identical statuses is announced.
  ASSERT_EQ(seen().size(), before + 1);
  EXPECT_EQ(seen().back()["state"], "syncing");
  EXPECT_EQ(seen().back()["pendingUploads"], 3);

  // A second enable for the same account changes nothing; nor does a new email or company name, which
  // only updates the running account (a new start would delete the folder and its offline files).
  EXPECT_EQ(json::parse(answer("drive_enable"))["state"], "syncing");
  // Same company, new email and company name.
  sign_in("c-1", "ada@new.example", "Acme Ltd");
  run(drive::drive_start(*h.app));
  // No second start: the running Drive is kept.
  EXPECT_EQ(started_companies(), std::vector<std::string>{"c-1"});
  // The running account takes the new email.
  EXPECT_EQ(drive::drive_current_account(*drive_state)->email, "ada@new.example");
  EXPECT_EQ(stops(), 0);
  // The update announces no status.
  EXPECT_EQ(seen().size(), before + 1);
}

TEST_F(DriveStartTest, PolicyAndPreferencesKeepDriveOff) {
  // Set before the app starts.
  runtime_config.drive_integration_disabled = true;
  begin_app();
  sign_in();
  // Refused with the administrator's message.
  EXPECT_EQ(json::parse(answer("drive_enable")),
            json({{"code", "not_allowed"},
                  {"message", "Your organization has turned off Quorvel Drive in the app."}}));
  // The refused command writes no preferences file.
  EXPECT_FALSE(std::filesystem::exists(prefs_path())) << "prefs.json untouched";
  // The start routine itself shows the administrator's block.
  run(drive::drive_start(*h.app));
  EXPECT_EQ(status()["state"], "blocked_by_admin");
  // Blocked without any start.
  EXPECT_TRUE(started_companies().empty());
}

TEST_F(DriveStartTest, DisableWhileOffSavesAndAnnouncesNothing) {
  // Drive is on in the saved preferences, but no one is signed in, so nothing starts.
  stored_prefs.drive_enabled = true;
  begin_app();
  const json reply = json::parse(answer("drive_disable"));
  EXPECT_EQ(reply["state"], "off");
  EXPECT_EQ(reply["enabled"], false);
  // The turn-off is still saved.
  EXPECT_EQ(json::parse(prefs_file())["driveEnabled"], false);
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(stops(), 0) << "nothing ran, so nothing is stopped";
}

TEST_F(DriveStartTest, PauseOpenFolderAndDisable) {
  begin_app();
  // The status before any command, to show the refused commands change nothing.
  const json off_status = status();
  const json not_running = {{"code", "not_allowed"}, {"message", "Turn on Quorvel Drive first."}};
  EXPECT_EQ(json::parse(answer("drive_pause", R"({"paused": true})")), not_running);
  EXPECT_EQ(json::parse(answer("drive_open_folder")), not_running);
  EXPECT_EQ(status(), off_status);

  sign_in();
  (void)answer("drive_enable");
  // The pause reaches the running platform.
  EXPECT_EQ(json::parse(answer("drive_pause", R"({"paused": true})"))["enabled"], true);
  EXPECT_EQ(fake->pauses, std::vector<bool>{true});
  // Opening the folder answers null and starts explorer on the folder.
  EXPECT_EQ(answer("drive_open_folder"), "null");
  ASSERT_FALSE(system->shell().started().empty());
  EXPECT_EQ(system->shell().started().back().program, "explorer");
  EXPECT_EQ(system->shell().started().back().arguments, std::vector<std::string>{kFolder});

  // A late status of the stopped engine cannot overwrite what the turn-off showed.
  const uint64_t generation = fake->generation;
  const json reply = json::parse(answer("drive_disable"));
  EXPECT_EQ(reply["state"], "off");
  EXPECT_EQ(reply["rootPath"], nullptr);
  EXPECT_EQ(stops(), 1);
  // Arrives after the stop and is ignored.
  publish(generation, {std::nullopt, 0, 0, drive::EngineState::UpToDate});
  EXPECT_EQ(status(), reply);
  // Turning off clears the running account.
  EXPECT_EQ(drive::drive_current_account(*drive_state), std::nullopt);
}

TEST_F(DriveStartTest, TheRootsReplies) {
  // Each case sets a reply for the roots path and names the state, the last error and whether a
  // retry is expected; every case but FORBIDDEN expects one.
  const struct {
    const char* name;
    fake::Behaviour behaviour;
    json policy;
    const char* state;
    json last_error;
    bool retry;
  } cases[] = {
      {"forbidden",
       fake::Behaviour::answer(fake::Reply::json(403, {{"errorCode", "FORBIDDEN"}, {"errors", {"No."}}})),
       json::object(), "blocked_by_admin", nullptr, false},
      {"unreachable", fake::Behaviour::drop(), json::object(), "offline", nullptr, true},
      {"refused otherwise",
       fake::Behaviour::answer(fake::Reply::json(409, {{"errorCode", "BUSY"}, {"errors", {"Try later."}}})),
       json::object(), "error", "Try later.", true},
      {"undecodable", fake::Behaviour::answer(fake::Reply::json(200, {{"roots", "no"}})), json::object(),
       "error",
       "Quorvel sent a reply this app doesn't understand (invalid type: string \"no\", expected a sequence).",
       true},
  };
  // Drive is enabled in the preferences so drive_start goes as far as asking for the roots.
  stored_prefs.drive_enabled = true;
  begin_app();
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Applies only to the roots path.
    service.behave(kRootsPath, c.behaviour);
    run(drive::drive_start(*h.app));
    EXPECT_EQ(status()["state"], c.state);
    EXPECT_EQ(status()["lastError"], c.last_error);
    EXPECT_EQ(drive_state->retry_scheduled.load(), c.retry);
    // None of the failing replies leads to a start.
    EXPECT_TRUE(started_companies().empty());
    // Cleared first so a retry can succeed.
    service.reset_behaviours();
    if (c.retry) {
      // The retry runs and starts Drive; it is turned off again for the next case.
      advance(60s);
      // After 60 s the retry has started Drive once.
      EXPECT_EQ(started_companies().size(), 1u);
    }
    // Turns Drive off while holding start_lock, leaving it off for the next case.
    run([](framework::App app) -> boost::asio::awaitable<void> {
      auto held = co_await app.state<drive::DriveStateHolder>().start_lock.lock();
      co_await drive::drive_turn_off(app, drive::DriveState::off);
    }(*h.app));
    std::lock_guard lock(fake->mutex);
    // Cleared under the fake's mutex for the next case.
    fake->starts.clear();
  }

  // A policy that turns desktop sync off blocks Drive without starting it.
  service.drive().set_policy({{"desktopSyncEnabled", false}});
  // The policy is read on this start and blocks Drive.
  run(drive::drive_start(*h.app));
  EXPECT_EQ(status()["state"], "blocked_by_admin");
  EXPECT_TRUE(started_companies().empty());
}

TEST_F(DriveStartTest, OneRetryAMinuteWhileUnreachable) {
  stored_prefs.drive_enabled = true;
  begin_app();
  sign_in();
  // Every request for the roots is dropped.
  service.behave(kRootsPath, fake::Behaviour::drop());
  run(drive::drive_start(*h.app));
  run(drive::drive_start(*h.app));  // a second failure while the retry waits adds none
  EXPECT_EQ(status()["state"], "offline");
  // Each start asked for the roots once.
  EXPECT_EQ(service.count(kRootsPath), 2u);
  advance(59s);
  // No retry before 60 s.
  EXPECT_EQ(service.count(kRootsPath), 2u);
  advance(1s);
  EXPECT_EQ(service.count(kRootsPath), 3u) << "exactly one retry after 60 s";
  EXPECT_TRUE(drive_state->retry_scheduled.load()) << "it failed again and waits once more";
  service.reset_behaviours();
  // The next retry, another 60 s on, succeeds: a fourth request and one start.
  advance(60s);
  EXPECT_EQ(service.count(kRootsPath), 4u);
  EXPECT_EQ(started_companies(), std::vector<std::string>{"c-1"});
  // The retry flag clears once Drive runs.
  EXPECT_FALSE(drive_state->retry_scheduled.load());
}

TEST_F(DriveStartTest, APlatformThatFailsOrIsMissing) {
  stored_prefs.drive_enabled = true;
  begin_app();
  sign_in();
  // The platform start fails from now on.
  fake->start_fails = true;
  run(drive::drive_start(*h.app));
  EXPECT_EQ(status()["state"], "error");
  // Still enabled: the failure does not turn Drive off.
  EXPECT_EQ(status()["enabled"], true);
  EXPECT_EQ(status()["lastError"],
            "Quorvel Drive couldn't be set up on this computer. Try again, or restart the app.");
  // No retry, unlike an unreachable service.
  EXPECT_FALSE(drive_state->retry_scheduled.load());
  EXPECT_EQ(drive::drive_current_account(*drive_state), std::nullopt);
  // Nothing runs, but the turn-off still asks the platform to stop: the failed start may have left its
  // registration behind.
  EXPECT_EQ(json::parse(answer("drive_disable"))["state"], "off");
  // The turn-off asked the platform to stop once.
  EXPECT_EQ(stops(), 1);

  // An unsupported platform leaves Drive reported as off.
  fake->supported = false;
  run(drive::drive_start(*h.app));
  EXPECT_EQ(status()["supported"], false);
  EXPECT_EQ(status()["state"], "off");
}

TEST_F(DriveStartTest, CompanySwitchReplacesTheRunningDrive) {
  stored_prefs.drive_enabled = true;
  begin_app();
  sign_in();
  run(drive::drive_start(*h.app));
  // The first engine's generation, kept to publish as it later.
  const uint64_t first = fake->generation;
  // The switch answers at once; Drive's restart follows in the background.
  const json switched = json::parse(answer("auth_switch_company", R"({"companyId": "c-2"})"));
  EXPECT_EQ(switched["companyId"], "c-2");
  // Waits for the start for company two.
  ASSERT_TRUE(h.pump_until([&] { return started_companies().size() == 2; }));
  settle();
  EXPECT_EQ(started_companies(), (std::vector<std::string>{"c-1", "c-2"}));
  EXPECT_EQ(drive::drive_current_account(*drive_state)->company_id, "c-2");
  // The replaced engine no longer speaks for Drive; the new one does.
  publish(first, {std::nullopt, 0, 0, drive::EngineState::Error});
  // The replaced engine's status changes nothing.
  EXPECT_EQ(status()["state"], "starting");
  // The new engine's status is taken.
  publish(fake->generation, {std::nullopt, 0, 0, drive::EngineState::UpToDate});
  EXPECT_EQ(status()["state"], "up_to_date");
}

TEST_F(DriveStartTest, BlockedByTheEngineStaysBlockedWhileTheAccountIsTheSame) {
  stored_prefs.drive_enabled = true;
  begin_app();
  sign_in();
  // The engine's first status arrives while the platform start still runs.
  fake->during_start = [this](const drive::DriveStartConfig& config) {
    drive::drive_status_sink(config.status_app,
                             config.generation)({std::nullopt, 0, 0, drive::EngineState::Syncing});
  };
  run(drive::drive_start(*h.app));
  // The status sent during the start is kept.
  EXPECT_EQ(status()["state"], "syncing");
  fake->during_start = nullptr;
  // The engine itself reports a block.
  publish(fake->generation, {"No access.", 0, 0, drive::EngineState::BlockedByAdmin});
  EXPECT_EQ(status()["state"], "blocked_by_admin");
  // Lets the background start set off by the sign-in run; it finds Drive running and leaves the
  // block in place.
  settle();
  EXPECT_EQ(status()["state"], "blocked_by_admin");
  EXPECT_EQ(started_companies(), std::vector<std::string>{"c-1"}) << "the background start found it running";
}

TEST_F(DriveStartTest, TheSignInWatcherFollowsTheFlag) {
  stored_prefs.drive_enabled = true;
  begin_app();
  // Spawned while signed out, with Drive enabled in the preferences.
  drive::drive_sign_in_watcher_spawn(*h.app);
  settle();
  EXPECT_EQ(status()["state"], "off");
  EXPECT_EQ(stops(), 0) << "signed out at start: nothing runs, nothing is stopped";
  // Nothing is announced while signed out.
  EXPECT_TRUE(seen().empty());

  sign_in();
  // Signing in makes the watcher start Drive.
  ASSERT_TRUE(h.pump_until([&] { return started_companies().size() == 1; }));
  settle();
  EXPECT_EQ(json::parse(answer("drive_status"))["rootPath"], kFolder);

  (void)answer("auth_sign_out");
  // Signing out makes the watcher stop it.
  ASSERT_TRUE(h.pump_until([&] { return stops() == 1; }));
  settle();
  EXPECT_EQ(status()["state"], "off");
  // After a sign-out the status reports Drive off and not enabled.
  EXPECT_EQ(status()["enabled"], false);
}

}  // namespace
}  // namespace quorvel::testing
