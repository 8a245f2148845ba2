// Update checks, rollout, forced updates, the idle watch and installs, against the fake update host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "base/log.hpp"
#include "framework/detail/app_core.hpp"
#include "src/commands/inline_commands.hpp"
#include "src/lifecycle/lifecycle.hpp"
#include "src/menu/actions.hpp"
#include "src/updater/background.hpp"
#include "src/updater/install.hpp"
#include "updater_fixture.hpp"

namespace quorvel::testing {
namespace {

using fake::Behaviour;
using fake::FakeRelease;
using nlohmann::json;
using updater::UpdateCheckResult;
using namespace std::chrono_literals;

// Log target the updater's messages are captured under.
constexpr const char* kLog = "quorvel_desktop_lib::updater";
// Installation ids and their rollout buckets (the first 8 bytes of the SHA-256 of the text, big-endian,
// modulo 100).
constexpr const char* kBucket0 = "00000000-0000-4000-8000-000000000066";
constexpr const char* kBucket49 = "00000000-0000-4000-8000-000000000392";
constexpr const char* kBucket50 = "00000000-0000-4000-8000-000000000151";
constexpr const char* kBucket99 = "00000000-0000-4000-8000-000000000089";

// A default result means no update, not forced and not disabled.
const UpdateCheckResult kNotAvailable{};
// The ready event exactly as recorded for an unforced 1.1.0.
constexpr const char* kReadyEvent = R"(quorvel://update-ready {"forced":false,"version":"1.1.0"})";
// Result fields in order: available, version, forced, disabled, as the serialisation check further
// down shows.
UpdateCheckResult available(const char* version, bool forced = false) {
  return {true, version, forced, false};
}

// A 1.1.0 release; a null rollout or minimum leaves that field absent from the published manifest.
FakeRelease release(json rollout = nullptr, json minimum = nullptr) {
  FakeRelease r;
  r.version = "1.1.0";
  r.rollout_percent = std::move(rollout);
  r.minimum_version = std::move(minimum);
  return r;
}

// The version that runs: no update.
FakeRelease running_release() {
  // 1.0.5 is the version the application runs, so the host offers nothing newer.
  FakeRelease r = release();
  r.version = "1.0.5";
  return r;
}

class Updater : public UpdaterFixture {};

// Pins the ids above to their buckets so the rollout cases can rely on them.
TEST_F(Updater, RolloutBuckets) {
  EXPECT_EQ(updater::updater_rollout_bucket(kBucket0), 0u);
  EXPECT_EQ(updater::updater_rollout_bucket(kBucket49), 49u);
  EXPECT_EQ(updater::updater_rollout_bucket(kBucket50), 50u);
  EXPECT_EQ(updater::updater_rollout_bucket(kBucket99), 99u);
}

// An integer percent takes a bucket only when the bucket is below it: 50 takes bucket 49 but not
// 50. Percents over 100, below zero, fractional, given as text or absent all let bucket 99
// through.
TEST_F(Updater, StagedRolloutOfBackgroundChecks) {
  struct Case {
    json percent;
    const char* id;
    bool taken;
  };
  const Case cases[] = {
      {0, kBucket0, false},   {50, kBucket49, true},   {50, kBucket50, false},
      {100, kBucket99, true}, {150, kBucket99, true},  {nullptr, kBucket99, true},
      {-5, kBucket99, true},  {49.5, kBucket99, true}, {"10", kBucket99, true},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent.dump() + " " + c.id);
    // Clearing the waiting update makes each check fetch the manifest instead of answering from a
    // previous download.
    updater_state->pending.lock()->reset();
    set_installation_id(c.id);
    host.publish("stable", release(c.percent));
    log::Capture capture;
    EXPECT_EQ(check(false), c.taken ? available("1.1.0") : kNotAvailable);
    if (!c.taken) {
      EXPECT_THAT(capture.messages(log::Level::info, kLog),
                  ::testing::Contains(
                      ::testing::StartsWith("update 1.1.0 not rolled out to this install yet (bucket ")));
    }
  }
  // Interactive and forced checks never skip.
  set_installation_id(kBucket99);
  host.publish("stable", release(0));
  updater_state->pending.lock()->reset();
  // A zero rollout does not hold back an interactive check.
  EXPECT_EQ(check(true), available("1.1.0"));
  host.publish("stable", release(0, "1.1.0"));
  updater_state->pending.lock()->reset();
  // A minimum version of 1.1.0 forces the update, and a forced update ignores the zero rollout
  // even in a background check.
  EXPECT_EQ(check(false), available("1.1.0", true));
}

TEST_F(Updater, MinimumVersionDecidesForced) {
  // Non-string or unparsable minimums and one equal to the running 1.0.5 do not force; 1.0.5 with
  // build metadata and 1.0.6 do.
  const std::pair<json, bool> cases[] = {
      {nullptr, false},        {5, false},      {"1.x", false}, {"1.0.5", false},
      {"1.0.5+build.1", true}, {"1.0.6", true},
  };
  start();
  for (const auto& [minimum, forced] : cases) {
    SCOPED_TRACE(minimum.dump());
    updater_state->pending.lock()->reset();
    host.publish("stable", release(nullptr, minimum));
    // Interactive checks keep the rollout out of the way, so only the minimum decides.
    EXPECT_EQ(check(true).forced, forced);
  }
}

// UpdateChannel listed as managed makes the policy's beta win over the preferences' stable; only
// the beta manifest is requested.
TEST_F(Updater, ChannelFromPolicyOrPreferences) {
  config::RuntimeConfig policy;
  policy.update_channel = "beta";
  policy.managed = {"UpdateChannel"};
  prefs::DesktopPrefs prefs;
  prefs.update_channel = "stable";
  start(policy, prefs);
  host.publish("beta", release());
  EXPECT_EQ(check(true), available("1.1.0"));
  EXPECT_EQ(manifest_requests("beta"), 1u);
  EXPECT_EQ(manifest_requests("stable"), 0u);
  auto request = service.requests(fake::UpdateHost::manifest_path("beta")).at(0);
  EXPECT_EQ(request.header("user-agent"), http_user_agent());
}

TEST_F(Updater, ThePreferencesChannelWithoutPolicy) {
  config::RuntimeConfig config;
  // Without UpdateChannel among the managed settings, the preferences' channel is used instead of
  // the configuration's.
  config.update_channel = "beta";  // as the preferences carried it at start, but no policy
  prefs::DesktopPrefs prefs;
  prefs.update_channel = "nightly_2";
  start(config, prefs);
  host.publish("nightly_2", release());
  EXPECT_EQ(check(true), available("1.1.0"));
  EXPECT_EQ(manifest_requests("nightly_2"), 1u);
}

class UpdaterChannel : public UpdaterFixture, public ::testing::WithParamInterface<const char*> {};

// A channel that is no plain name stops the check before any request, with a warning and a
// not-available result.
TEST_P(UpdaterChannel, AChannelThatIsNoPlainNameNeverReachesTheHost) {
  prefs::DesktopPrefs prefs;
  prefs.update_channel = GetParam();
  start({}, prefs);
  log::Capture capture;
  EXPECT_EQ(check(true), kNotAvailable);
  EXPECT_TRUE(capture.contains(log::Level::warn, kLog,
                               "updater setup failed: the update channel isn't a plain name"));
  EXPECT_TRUE(service.requests().empty());
}

// Values cover path traversal, a query, the empty string, percent-encoding, non-ASCII bytes and a
// slash.
INSTANTIATE_TEST_SUITE_P(Channels, UpdaterChannel,
                         ::testing::Values("../admin", "beta?x=1", "", "b%65ta", "b\xc3\xaata",
                                           "beta/../stable"));

// Being up to date shows a toast only for an interactive check; the background check that follows
// adds none.
TEST_F(Updater, InteractiveChecks) {
  start();
  // Up to date: a toast, nothing else.
  host.publish("stable", running_release());
  EXPECT_EQ(check(true), kNotAvailable);
  auto toasts = emulated->toasts().shown();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].content.texts, (std::vector<std::string>{"Quorvel is up to date"}));
  EXPECT_EQ(check(false), kNotAvailable);
  EXPECT_EQ(emulated->toasts().shown().size(), 1u);

  host.publish("stable", release(0));
  // An interactive check that finds an update tells the windows at once, with the ready event.
  EXPECT_EQ(check(true), available("1.1.0"));
  EXPECT_THAT(events_seen(), ::testing::ElementsAre(kReadyEvent));
  // No idle watch: an hour away offers nothing more.
  advance(3600s);
  EXPECT_EQ(events_seen().size(), 1u);
}

// Both menu items must start an interactive check; clearing the waiting update between them makes
// each one fetch, hence two manifest requests.
TEST_F(Updater, TheMenuItemsRunAnInteractiveCheck) {
  start();
  host.publish("stable", release(0));
  std::size_t shown = 0;
  for (const char* item : {"tray.updates", "app.updates"}) {
    updater_state->pending.lock()->reset();
    menu::menu_handle_event(app, item);
    // Each item's check runs on the runtime, so the test pumps until its ready event arrives.
    h.pump_until([&] { return events_seen().size() > shown; });
    EXPECT_EQ(events_seen().size(), ++shown) << item;
  }
  EXPECT_EQ(manifest_requests(), 2u);
}

TEST_F(Updater, ASecondCheckAnswersFromTheWaitingUpdate) {
  start();
  host.publish("stable", release(nullptr, "2.0.0"));
  // The background check downloads the forced update; the interactive one answers from it without
  // a request and reports it as not forced.
  EXPECT_EQ(check(false), available("1.1.0", true));
  EXPECT_EQ(check(true), available("1.1.0", false));
  EXPECT_EQ(manifest_requests(), 1u);

  // Two checks at once make one request.
  updater_state->pending.lock()->reset();
  // Clearing requests makes the count below cover only the two concurrent checks, which must share
  // one fetch.
  service.clear_requests();
  std::atomic<int> done{0};
  std::vector<UpdateCheckResult> results(2);
  for (int i = 0; i < 2; ++i) {
    app.runtime().spawn([&, i]() -> boost::asio::awaitable<void> {
      results[i] = co_await updater::updater_run_check(app, true);
      ++done;
    });
  }
  h.pump_until([&] { return done == 2; });
  EXPECT_EQ(manifest_requests(), 1u);
  EXPECT_TRUE(results[0].available && results[1].available);
}

// Turning auto_update off makes checks report disabled, and the loop started afterwards logs why
// and makes no request even past its first check and one full interval.
TEST_F(Updater, DisabledByPolicy) {
  config::RuntimeConfig config;
  config.auto_update = false;
  start(config);
  host.publish("stable", release());
  EXPECT_EQ(check(true), (UpdateCheckResult{false, std::nullopt, false, true}));
  log::Capture capture;
  updater::updater_start(app);
  EXPECT_TRUE(capture.contains(log::Level::info, kLog, "auto-update is turned off by your organization"));
  advance(20s + 14400s);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(updater::update_check_result_serialize({false, std::nullopt, false, true}).dump(),
            R"({"available":false,"version":null,"forced":false,"disabled":true})");
}

TEST_F(Updater, TheLoopChecksAfter20sThenEvery14400s) {
  start();
  host.publish("stable", running_release());
  updater::updater_start(app);
  // The first check comes at 20 s: nothing after 19 s, one after 20 s; the next comes 14,400 s
  // later, not at 14,399 s.
  advance(19s);
  EXPECT_EQ(manifest_requests(), 0u);
  advance(1s);
  EXPECT_EQ(manifest_requests(), 1u);
  advance(14399s);
  EXPECT_EQ(manifest_requests(), 1u);
  advance(1s);
  EXPECT_EQ(manifest_requests(), 2u);
  EXPECT_TRUE(emulated->toasts().shown().empty());  // background checks stay quiet
}

// A forced update sends the ready event at once, then a countdown every 60 s and installs at 600
// s.
TEST_F(Updater, AForcedUpdateCountsDownAndInstalls) {
  start();
  host.publish("stable", release(0, "1.1.0"));
  EXPECT_EQ(check(false), available("1.1.0", true));
  advance(599s);
  std::vector<std::string> expected{R"(quorvel://update-ready {"forced":true,"version":"1.1.0"})"};
  // Ten countdown events, for 600, 540, and down to 60 seconds left, all sent within the first 599
  // s.
  for (unsigned left = 600; left >= 60; left -= 60)
    expected.push_back(fmt::format(R"(quorvel://update-countdown {{"secondsLeft":{}}})", left));
  EXPECT_EQ(events_seen(), expected);
  EXPECT_TRUE(emulated->installer().runs().empty());
  EXPECT_FALSE(app.core()->restart_requested.load());

  // The 600th second runs the installer on the downloaded bytes from the installers folder, asks
  // for a restart and clears the waiting update.
  advance(1s);
  auto runs = emulated->installer().runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].sha256_hex, base::sha256_hex("MZ fake installer"));
  EXPECT_EQ(runs[0].mode, "passive");
  EXPECT_EQ(runs[0].file.parent_path(), installers.path());
  EXPECT_TRUE(app.core()->restart_requested.load());
  EXPECT_FALSE(waiting_version());
}

TEST_F(Updater, AForcedUpdateWhoseInstallFailedCountsDownAgainAtTheNextCheck) {
  start();
  host.publish("stable", release(0, "1.1.0"));
  EXPECT_EQ(check(false), available("1.1.0", true));
  // Only the first installer run fails; the code 112 is passed through as given.
  emulated->installer().failures().fail("installer.run",
                                        {platform::PlatformErrorCode::failed, "no room", 112}, {.times = 1});
  advance(600s);
  EXPECT_EQ(waiting_version(), "1.1.0");
  EXPECT_FALSE(app.core()->restart_requested.load());
  {
    std::lock_guard lock(mutex);
    // Cleared under the same mutex the event listener locks.
    events.clear();
  }

  // The failed install left 1.1.0 waiting, so the check answers from it without a manifest request
  // and the countdown starts again from 600.
  EXPECT_EQ(check(false), available("1.1.0", true));
  EXPECT_EQ(manifest_requests(), 1u);
  advance(600s);
  std::vector<std::string> expected{R"(quorvel://update-ready {"forced":true,"version":"1.1.0"})"};
  for (unsigned left = 600; left >= 60; left -= 60)
    expected.push_back(fmt::format(R"(quorvel://update-countdown {{"secondsLeft":{}}})", left));
  EXPECT_EQ(events_seen(), expected);
  EXPECT_EQ(emulated->installer().runs().size(), 1u);
  EXPECT_TRUE(app.core()->restart_requested.load());
}

// With the last activity stamped now, the watch offers the update only after 1,800 s without
// activity: nothing by 1,799 s, the ready event by 1,859 s, and only once after that.
TEST_F(Updater, TheIdleWatchOffersAfterHalfAnHourAway) {
  start();
  *windows_state->last_activity.lock() = base::mono_now();
  host.publish("stable", release());
  EXPECT_EQ(check(false), available("1.1.0"));
  advance(1799s);
  EXPECT_TRUE(events_seen().empty());
  advance(60s);
  EXPECT_THAT(events_seen(), ::testing::ElementsAre(kReadyEvent));
  advance(3600s);
  EXPECT_EQ(events_seen().size(), 1u);
}

// A focused main window blocks the offer for two hours; quick chat's focus does not count, a call
// does, and once both clear the offer comes within 60 s.
TEST_F(Updater, TheIdleWatchWaitsForAFocusedWindowOrACall) {
  start();
  *windows_state->last_activity.lock() = base::mono_now();
  h.window("main");
  h.window("quickchat");
  h.desktop.window("main")->user_focus();
  host.publish("stable", release());
  EXPECT_EQ(check(false), available("1.1.0"));
  advance(7200s);
  EXPECT_TRUE(events_seen().empty());

  // Quick chat's focus does not count; a call does.
  h.desktop.window("quickchat")->user_focus();
  windows_state->in_call = true;
  advance(7200s);
  EXPECT_TRUE(events_seen().empty());
  windows_state->in_call = false;
  advance(60s);
  EXPECT_EQ(events_seen().size(), 1u);
}

TEST_F(Updater, TheIdleWatchEndsWhenNothingWaits) {
  start();
  *windows_state->last_activity.lock() = base::mono_now();
  host.publish("stable", release());
  EXPECT_EQ(check(false), available("1.1.0"));
  // Clearing the waiting update ends the watch, so an hour of idleness offers nothing.
  updater_state->pending.lock()->reset();
  advance(3600s);
  EXPECT_TRUE(events_seen().empty());
}

// Each failure reaches the log as one warning with a fixed prefix and gives not available; the 3 s
// stall exceeds the transfer client's 1 s read timeout.
TEST_F(Updater, ManifestFailures) {
  start();
  host.publish("stable", release());
  const std::string path = fake::UpdateHost::manifest_path("stable");
  const std::pair<Behaviour, const char*> cases[] = {
      {Behaviour::answer(fake::Reply::json(500, {{"statusCode", 500}})), "the manifest request answered 500"},
      {Behaviour::answer(fake::Reply::html(200, "<html>down for maintenance</html>")),
       "the manifest isn't a JSON object"},
      {Behaviour::stall(3s), "the manifest couldn't be fetched: "},
      {Behaviour::drop(), "the manifest couldn't be fetched: "},
  };
  for (const auto& [behaviour, error] : cases) {
    SCOPED_TRACE(error);
    service.behave(path, behaviour, 1);
    log::Capture capture;
    EXPECT_EQ(check(true), kNotAvailable);
    EXPECT_THAT(capture.messages(log::Level::warn, kLog),
                ::testing::ElementsAre(::testing::StartsWith(std::string("update check failed: ") + error)));
  }
  // Failed checks show no toast, even interactive ones.
  EXPECT_TRUE(emulated->toasts().shown().empty());
}

// The release forces 9.0.0, so any manifest or installer that got through would start a countdown;
// the final check that no events arrived proves each case was refused.
TEST_F(Updater, ManifestsAndInstallersComeOverHttpsWithinTheirLimits) {
  limits.installer_bytes = 64;
  limits.installer_time = 300ms;
  start();
  const std::string manifest = fake::UpdateHost::manifest_path("stable");
  const std::string installer = "/installers/stable/1.1.0.exe";
  const std::string plain = service.http_url();
  // What a manifest from elsewhere would do: force the update at once.
  host.publish("stable", release(nullptr, "9.0.0"));
  HttpRequest get;
  get.url = "https://" + host.host() + manifest;
  // Fetches the published manifest through the transfer client so variants can be built from it.
  const json published = json::parse(transfer.perform(get).value().body);
  json over_http = published;
  over_http["platforms"]["windows-x86_64"]["url"] = plain + installer;
  json padded = published;
  // Notes the length of the manifest limit make the whole manifest longer than it; the warning
  // names that limit as 1,048,576 bytes.
  padded["notes"] = std::string(limits.manifest_bytes, 'x');
  FakeRelease big = release(nullptr, "9.0.0");
  // 65 bytes is one over the 64-byte installer limit set above.
  big.installer = std::string(65, 'Z');

  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* warning;
  } cases[] = {
      {"manifest redirected to http",
       [&] { service.behave(manifest, Behaviour::answer(fake::Reply::redirect(plain + manifest))); },
       "update check failed: the manifest couldn't be fetched: "},
      {"manifest over its size",
       [&] { service.behave(manifest, Behaviour::answer(fake::Reply::json(200, padded))); },
       "update check failed: the manifest couldn't be fetched: the reply is longer than 1048576 bytes"},
      {"installer address on http",
       [&] { service.behave(manifest, Behaviour::answer(fake::Reply::json(200, over_http))); },
       "update download or signature check failed: the installer's address isn't an https URL"},
      {"installer redirected to http",
       [&] { service.behave(installer, Behaviour::answer(fake::Reply::redirect(plain + installer))); },
       "update download or signature check failed: the installer couldn't be downloaded: "},
      {"installer over its size", [&] { host.publish("stable", big); },
       "update download or signature check failed: the installer couldn't be downloaded: the reply is longer "
       "than 64 bytes"},
      {"installer over its time", [&] { service.behave(installer, Behaviour::drip(1, 100ms)); },
       "update download or signature check failed: the installer couldn't be downloaded: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Some arrangements set behaviours with no count, so each case starts from none.
    service.reset_behaviours();
    host.publish("stable", release(nullptr, "9.0.0"));
    c.arrange();
    log::Capture capture;
    EXPECT_EQ(check(true), kNotAvailable);
    EXPECT_THAT(capture.messages(log::Level::warn, kLog),
                ::testing::ElementsAre(::testing::StartsWith(c.warning)));
    // No case may leave an update waiting to install.
    EXPECT_FALSE(waiting_version());
  }
  EXPECT_TRUE(events_seen().empty()) << "nothing counts down";
}

TEST_F(Updater, DownloadFailuresLeaveNothingWaiting) {
  start();
  // Bad signature bytes, a signature under another key and installer bytes altered after signing
  // are each refused with their own message.
  const std::pair<FakeRelease::Signing, const char*> signings[] = {
      {FakeRelease::Signing::bad_signature, "the installer's signature didn't check out: "},
      {FakeRelease::Signing::other_key,
       "the installer's signature didn't check out: the signature's key id "},
      {FakeRelease::Signing::altered_bytes,
       "the installer's signature didn't check out: the signature doesn't verify"},
  };
  for (const auto& [signing, error] : signings) {
    SCOPED_TRACE(error);
    FakeRelease r = release();
    r.signing = signing;
    host.publish("stable", r);
    log::Capture capture;
    EXPECT_EQ(check(true), kNotAvailable);
    EXPECT_THAT(capture.messages(log::Level::warn, kLog),
                ::testing::ElementsAre(::testing::StartsWith(
                    std::string("update download or signature check failed: ") + error)));
    EXPECT_FALSE(waiting_version());
  }
  host.publish("stable", release());
  // The installer's connection is cut partway through the body with a count of 1, so only this
  // download is affected.
  service.behave("/installers/stable/1.1.0.exe", Behaviour::drop_mid_body(5), 1);
  log::Capture capture;
  EXPECT_EQ(check(true), kNotAvailable);
  EXPECT_THAT(capture.messages(log::Level::warn, kLog),
              ::testing::ElementsAre(::testing::StartsWith(
                  "update download or signature check failed: the installer couldn't be downloaded: ")));
  EXPECT_FALSE(waiting_version());
  EXPECT_TRUE(events_seen().empty());
}

TEST_F(Updater, AFailedInstallKeepsTheUpdateWaiting) {
  start();
  host.publish("stable", release());
  EXPECT_EQ(check(true), available("1.1.0"));
  emulated->installer().failures().fail("installer.run",
                                        {platform::PlatformErrorCode::failed, "no room", 112}, {.times = 1});
  log::Capture capture;
  // The installer run fails, so the call returns false with the update still waiting.
  EXPECT_FALSE(updater::updater_install_pending(app));
  EXPECT_TRUE(capture.contains(log::Level::info, kLog, "installing update 1.1.0"));
  EXPECT_THAT(
      capture.messages(log::Level::error, kLog),
      ::testing::ElementsAre("update install failed: the installer couldn't be started: failed: no room"));
  EXPECT_EQ(waiting_version(), "1.1.0");

  // The second attempt succeeds and clears the waiting update, so a third finds nothing to install
  // and returns false.
  EXPECT_TRUE(updater::updater_install_pending(app));
  EXPECT_EQ(emulated->installer().runs().size(), 1u);
  EXPECT_FALSE(waiting_version());
  EXPECT_FALSE(updater::updater_install_pending(app));
}

TEST_F(Updater, TheRestartCommandSavesThePreferencesThenInstalls) {
  start();
  host.publish("stable", release());
  EXPECT_EQ(check(true), available("1.1.0"));
  bool answered = false;
  framework::Payload payload;
  payload.json = framework::Json::object();
  // A command call carrying an empty JSON object as payload; the reply callback only records
  // whether it was answered.
  framework::Invocation call{"updater_restart",
                             payload,
                             "main",
                             "",
                             {},
                             framework::Reply("updater_restart", [&](bool, std::string) { answered = true; }),
                             app};
  // Saving the preferences comes before the install and restart request.
  commands::updater_restart(call);
  EXPECT_TRUE(std::filesystem::exists(folders.path() / "prefs.json"));
  EXPECT_EQ(emulated->installer().runs().size(), 1u);
  EXPECT_TRUE(app.core()->restart_requested.load());
  // The page goes with the old version; nothing answers it.
  EXPECT_FALSE(answered);
}

TEST_F(Updater, QuittingInstallsTheWaitingUpdate) {
  start();
  host.publish("stable", release());
  EXPECT_EQ(check(true), available("1.1.0"));
  // An exit request installs the waiting update and saves the preferences.
  lifecycle::on_run_event(app, framework::RunEvent::exit_requested(0));
  EXPECT_EQ(emulated->installer().runs().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(folders.path() / "prefs.json"));
  EXPECT_FALSE(waiting_version());
}

TEST_F(Updater, BytesThatNoLongerVerifyAreDropped) {
  start();
  host.publish("stable", release());
  EXPECT_EQ(check(true), available("1.1.0"));
  (*updater_state->pending.lock())->installer.back() ^= 1;
  log::Capture capture;
  EXPECT_FALSE(updater::updater_install_pending(app));
  EXPECT_THAT(
      capture.messages(log::Level::error, kLog),
      ::testing::ElementsAre(
          "update install failed: the installer's signature didn't check out: the signature doesn't verify"));
  // Bytes that no longer verify are dropped from the waiting slot instead of being retried, and
  // the installer never runs.
  EXPECT_FALSE(waiting_version());
  EXPECT_TRUE(emulated->installer().runs().empty());
}

}  // namespace
}  // namespace quorvel::testing
