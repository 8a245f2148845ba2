// Signing in and out as the rest of the program sees it: the flag, the stored entries, the events to the
// windows, the shell's effects in their order, the background refresh task and the restore at launch.

#include <gmock/gmock.h>

#include "auth_fixture.hpp"

namespace quorvel::testing {
namespace {

using fake::Behaviour;
using fake::Reply;
using nlohmann::json;
using namespace std::chrono_literals;

// Fixture for the sign-in tests; ada() builds the session summary the tests establish, and
// token_for() asks the fake service to issue an access token from the refresh entry that
// store_grant() wrote.
class SignedInTest : public AuthFixture {
 protected:
  // The expiry field starts empty; establishing a session fills it from the token, so tests
  // compare against a copy with it set.
  SessionInfo ada() { return SessionInfo{"u-1", "ada@example.com", "c-1", "Acme", "g-1", std::nullopt}; }
  AccessToken token_for(base::milliseconds lifetime) {
    // Dereferences the stored refresh entry, so store_grant() must run first; the expiry is now in
    // ms plus the lifetime, e.g. 1h gives now + 3,600,000.
    return AccessToken{service.accounts().issue_access_token(*entry(kEntryRefresh)),
                       base::now_ms() + lifetime.count()};
  }
};

// The token's expiry must reach three places: the in-memory session, the token record and the
// stored JSON summary; last_refresh stays empty because establishing a session is not a refresh.
TEST_F(SignedInTest, EstablishingASessionStoresItWithTheTokensExpiry) {
  store_grant();
  AccessToken token = token_for(1h);
  auth_establish_session(app, ada(), token);
  SessionInfo expected = ada();
  expected.access_token_expires_at = token.expires_at;
  EXPECT_EQ(auth_current_session(app), expected);
  EXPECT_EQ(auth->tokens.lock()->token, token);
  EXPECT_EQ(auth->tokens.lock()->last_refresh, std::nullopt);
  EXPECT_EQ(session_info_parse(entry(kEntrySession).value()).value(), expected);

  // A store that refuses the summary is only logged.
  log::Capture capture;
  // The next credentials write fails, so storing the summary fails, yet the token record must
  // still take the new 2h token.
  emulated->credentials().failures().fail(
      "credentials.write", platform::PlatformError{platform::PlatformErrorCode::failed, "full"});
  auth_establish_session(app, ada(), token_for(2h));
  EXPECT_TRUE(
      capture.contains(log::Level::warn, kAuthLogTarget, "couldn't store the session summary: failed: full"));
  // 2h is 7,200,000 ms; exact equality needs now_ms to stay put between token_for and this check.
  EXPECT_EQ(auth->tokens.lock()->token->expires_at, base::now_ms() + 7'200'000);
}

TEST_F(SignedInTest, SigningInRaisesTheFlagAndTellsTheWindows) {
  store_grant();
  auth_establish_session(app, ada(), token_for(1h));
  // Subscribing before the sign-in lets the watcher observe the flag going up.
  auto watcher = auth->signed_in.subscribe();
  // With true the windows get the signed-in event; the later call with false adds no event, so the
  // argument decides whether they are told.
  auth_on_signed_in(app, true);
  EXPECT_TRUE(watcher.get());
  EXPECT_EQ(effects_seen(), std::vector<std::string>{"quickchat_create_window"});
  auto events = events_seen();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quorvel://signed-in");
  EXPECT_EQ(events[0].payload, json(session_info_to_json(*auth_current_session(app))));

  // One refresh task however often a sign-in completes.
  auth_on_signed_in(app, false);
  // Settling lets any newly spawned task reach its first wait before the timer count is read.
  app.runtime().settle();
  EXPECT_EQ(clock.armed(), 1u);
  EXPECT_EQ(events_seen().size(), 1u);
}

// A 3 min token minus the one-minute margin gives a first wait of 2 min; the refreshed token from
// the fake lasts 1h, so the next wait is 60 - 1 = 59 min.
TEST_F(SignedInTest, TheRefreshTaskWakesAMinuteBeforeExpiry) {
  store_grant();
  auth_establish_session(app, ada(), token_for(3min));
  auth_on_signed_in(app, false);
  app.runtime().settle();
  EXPECT_EQ(next_wait(), std::optional<base::nanoseconds>(2min));

  advance(2min);  // the token has a minute left, which is not more than the margin: refreshed
  EXPECT_EQ(service.count("/user/oauth/refresh"), 1u);
  EXPECT_EQ(next_wait(), std::optional<base::nanoseconds>(59min));

  advance(59min);
  // Each wake that finds the token within the margin makes one refresh request.
  EXPECT_EQ(service.count("/user/oauth/refresh"), 2u);
}

// A 30 s token is already inside the 60 s margin, so the computed wait would be negative; the task
// sleeps the 5 s floor instead.
TEST_F(SignedInTest, TheRefreshTaskSleepsFiveSecondsAtLeastAndHalfAMinuteWithoutAToken) {
  store_grant();
  auth_establish_session(app, ada(), token_for(30s));
  auth_on_signed_in(app, false);
  app.runtime().settle();
  EXPECT_EQ(next_wait(), std::optional<base::nanoseconds>(5s));

  auth_sign_out_locally(app, kSignOutUser);
  advance(5s);  // wakes, finds the flag down and ends
  EXPECT_EQ(clock.armed(), 0u);

  // A new sign-in starts a new task; without a token it looks again after 30 s, and a failed refresh waits
  // 30 s more.
  log::Capture capture;
  store_grant();
  // The sign-out cleared the cached token, so the new task has no expiry to work from and waits 30
  // s.
  auth_on_signed_in(app, false);
  app.runtime().settle();
  EXPECT_EQ(next_wait(), std::optional<base::nanoseconds>(30s));
  // The 503 applies to one request only; the task logs it as offline at info and waits another 30
  // s.
  service.behave("/user/oauth/refresh", Behaviour::answer(Reply::json(503, json::object())), 1);
  advance(30s);
  EXPECT_TRUE(capture.contains(log::Level::info, kAuthLogTarget,
                               "background refresh failed (offline); retrying shortly"));
  EXPECT_EQ(next_wait(), std::optional<base::nanoseconds>(30s));
}

TEST_F(SignedInTest, SigningOutForgetsTheAccountInOrder) {
  store_grant();
  auth_establish_session(app, ada(), token_for(1h));
  // These entries come from outside the auth code; the sign-out must remove all but the last
  // company id.
  for (auto key : {kEntrySessionToken, kEntryCacheKey, kEntryLastCompanyId})
    ASSERT_TRUE(credential_set(scope(), key, "web"));
  auth_on_signed_in(app, false);
  log::Capture capture;

  auth_sign_out_locally(app, kSignOutSessionRevoked);
  EXPECT_FALSE(auth_is_signed_in(app));
  EXPECT_EQ(auth->tokens.lock()->token, std::nullopt);
  EXPECT_EQ(auth_current_session(app), std::nullopt);
  for (auto key : {kEntryRefresh, kEntrySession, kEntrySessionToken, kEntryCacheKey})
    EXPECT_EQ(entry(key), std::nullopt) << key;
  EXPECT_EQ(entry(kEntryLastCompanyId), "web");
  // The first effect is left over from the sign-in; the sign-out's own effects follow in this
  // order: badge to zero, tray refresh, then hiding quick chat.
  EXPECT_EQ(effects_seen(),
            (std::vector<std::string>{"quickchat_create_window", "badge_set_count 0",
                                      "tray_request_refresh (recent: 0)", "quickchat_hide_window"}));
  EXPECT_TRUE(capture.contains(log::Level::info, kAuthLogTarget, "signed out (session_revoked)"));
  auto events = events_seen();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quorvel://signed-out");
  // nlohmann::json objects keep keys sorted, so the dump puts message before reason and the string
  // comparison is stable.
  EXPECT_EQ(events[0].payload.dump(),
            R"({"message":"You've been signed out. Sign in again to keep getting notifications.",)"
            R"("reason":"session_revoked"})");
}

TEST_F(SignedInTest, SigningOutWhenNobodyIsSignedIn) {
  log::Capture capture;
  // With no refresh entry and the flag down, only the effects run: no event and nothing logged.
  auth_sign_out_locally(app, kSignOutSessionRevoked);
  EXPECT_TRUE(events_seen().empty());
  EXPECT_TRUE(capture.messages(kAuthLogTarget).empty());
  EXPECT_EQ(effects_seen(), (std::vector<std::string>{"badge_set_count 0", "tray_request_refresh (recent: 0)",
                                                      "quickchat_hide_window"}));

  // The user's own sign-out is always told, with no message.
  auth_sign_out_locally(app, kSignOutUser);
  auto events = events_seen();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, json({{"message", nullptr}, {"reason", "USER_SIGN_OUT"}}));

  // A stored refresh token counts as someone signed in, though the flag is down.
  store_grant();
  auth_sign_out_locally(app, kSignOutSessionRevoked);
  EXPECT_EQ(events_seen().size(), 2u);
}

TEST_F(SignedInTest, LaunchRestoreSignsInQuietly) {
  store_grant();
  std::string stored = session_info_to_json(ada()).dump();
  // Inserting after the opening brace adds an unknown key; restoring must ignore it rather than
  // reject the summary.
  stored.insert(1, R"("theme":"dark",)");  // a key of a later version
  ASSERT_TRUE(credential_set(scope(), kEntrySession, stored));
  ASSERT_TRUE(auth_spawn_launch_restore(app));
  // The restore runs on the runtime, so the test pumps until the flag rises.
  ASSERT_TRUE(h.pump_until([&] { return auth_is_signed_in(app); }));
  app.runtime().settle();
  EXPECT_EQ(auth_current_session(app)->email, "ada@example.com");
  int64_t expiry = auth->tokens.lock()->token->expires_at;
  // The restore refreshes, and the refreshed token's expiry is copied into the session read from
  // the store.
  EXPECT_EQ(auth_current_session(app)->access_token_expires_at, expiry);
  EXPECT_TRUE(events_seen().empty()) << "no signed-in event at launch";
  // The restore signs in without telling the windows, yet the quick chat window is still created
  // as on any sign-in.
  EXPECT_EQ(effects_seen(), std::vector<std::string>{"quickchat_create_window"});
}

TEST_F(SignedInTest, LaunchRestoreWithAnUnreadableSessionStillRefreshes) {
  store_grant();
  // This summary has no email and other fields, so it cannot be parsed: the session stays empty,
  // but the refresh and sign-in still happen.
  ASSERT_TRUE(
      credential_set(scope(), kEntrySession, R"({"userId":"u-1","companyId":"c-1","companyName":"A"})"));
  ASSERT_TRUE(auth_spawn_launch_restore(app));
  ASSERT_TRUE(h.pump_until([&] { return auth_is_signed_in(app); }));
  EXPECT_EQ(auth_current_session(app), std::nullopt);
  EXPECT_EQ(service.count("/user/oauth/refresh"), 1u);
}

TEST_F(SignedInTest, LaunchRestoreOfflineLeavesTheFlagDown) {
  // With no refresh entry the call returns false and spawns nothing.
  EXPECT_FALSE(auth_spawn_launch_restore(app)) << "nothing stored, nothing to restore";
  store_grant();
  ASSERT_TRUE(credential_set(scope(), kEntrySession, session_info_to_json(ada()).dump()));
  // Dropping the sign request makes the launch refresh fail as offline, the case where the flag
  // stays down and no task starts.
  service.behave("/user/sign", Behaviour::drop());
  log::Capture capture;
  ASSERT_TRUE(auth_spawn_launch_restore(app));
  ASSERT_TRUE(h.pump_until([&] { return !capture.messages(kAuthLogTarget).empty(); }));
  EXPECT_EQ(capture.messages(kAuthLogTarget),
            std::vector<std::string>{"couldn't refresh at launch (offline); will retry"});
  EXPECT_FALSE(auth_is_signed_in(app));
  EXPECT_EQ(auth_current_session(app), ada()) << "the session stays in memory";
  EXPECT_EQ(clock.armed(), 0u) << "no refresh task";

  // Later requests refresh on demand, but do not raise the flag.
  service.reset_behaviours();
  // value() fails the test on an error, and the optional inside must hold a token; an on-demand
  // refresh leaves the flag as it was.
  EXPECT_TRUE(run(auth_ensure_access_token(app, kTokenMarginMs)).value());
  EXPECT_FALSE(auth_is_signed_in(app));
}

}  // namespace
}  // namespace quorvel::testing
