// Access tokens against the fake service: margins, refresh with rotation, forced refresh, the background
// refresh task on the manual clock, the launch restore, and the local sign-out with its effects.

#include <latch>
#include <limits>
#include <thread>

#include <gmock/gmock.h>

#include "auth_fixture.hpp"
#include "build_settings.hpp"

namespace quorvel::testing {
namespace {

using fake::Behaviour;
using fake::Reply;
using nlohmann::json;
using namespace std::chrono_literals;

// Uses the shared auth fixture unchanged.
class TokensTest : public AuthFixture {};

// A token counts only if expires_at > now + margin: expiry now + 60,000 fails a 60,000 margin,
// passes 59,999, and now + 60,001 passes 60,000; the lowest int64 expiry must read as expired.
TEST_F(TokensTest, ACachedTokenMustOutliveTheMarginStrictly) {
  int64_t now = base::now_ms();
  auth->tokens.lock()->token = AccessToken{"at", now + 60'000};
  EXPECT_EQ(auth_cached_access_token(app, 60'000), std::nullopt);
  EXPECT_EQ(auth_cached_access_token(app, 59'999), (AccessToken{"at", now + 60'000}));
  auth->tokens.lock()->token = AccessToken{"at", now + 60'001};
  EXPECT_TRUE(auth_cached_access_token(app, 60'000));
  auth->tokens.lock()->token = AccessToken{"at", std::numeric_limits<int64_t>::min()};
  EXPECT_EQ(auth_cached_access_token(app, 60'000), std::nullopt);
}

TEST_F(TokensTest, RefreshRotatesTheRefreshTokenAndUpdatesTheSession) {
  log::Capture capture;
  // store_grant() returns the refresh token it stored, so rotation can be checked against it.
  std::string first = store_grant();
  // The expiry of 5 is a marker that a successful refresh must overwrite.
  auth->tokens.lock()->session = SessionInfo{"u-1", "ada@example.com", "c-1", "Acme", "g-1", 5};

  // run() drives the coroutine to completion; the result is either an error or an optional token,
  // empty when nobody is signed in.
  auto token = run(auth_ensure_access_token(app, kTokenMarginMs));
  ASSERT_TRUE(token && *token) << (token ? "nothing" : token.error().message);
  EXPECT_TRUE(service.accounts().access_token_valid((*token)->token));
  EXPECT_EQ((*token)->expires_at, base::now_ms() + 3'600'000);

  auto sign = service.requests("/user/sign");
  auto refresh = service.requests("/user/oauth/refresh");
  ASSERT_EQ(sign.size(), 1u);
  ASSERT_EQ(refresh.size(), 1u);
  // The refresh body carries the client id and the refresh token stored before the call.
  EXPECT_EQ(refresh[0].json(), json({{"clientId", build::kOAuthClientId}, {"refreshToken", first}}));
  EXPECT_THAT(refresh[0].header("x-quorvel-signed-header").value_or(""), ::testing::StartsWith("st-"));
  // Rotation: the reply's new refresh token replaces the stored one, and the fake accepts it.
  std::string rotated = entry(kEntryRefresh).value();
  EXPECT_NE(rotated, first);
  EXPECT_TRUE(service.accounts().refresh_token_valid(rotated));
  {
    auto record = auth->tokens.lock();
    EXPECT_EQ(record->session->access_token_expires_at, (*token)->expires_at);
    // last_refresh is stamped with the monotonic clock, which matches exactly because the manual
    // clock has not moved.
    EXPECT_EQ(record->last_refresh, base::mono_now());
  }
  EXPECT_EQ(entry(kEntrySession), std::nullopt) << "a refresh does not rewrite the stored session";
  EXPECT_TRUE(capture.contains(log::Level::info, kAuthLogTarget, "access token refreshed"));
  EXPECT_FALSE(auth_is_signed_in(app)) << "a refresh never raises the flag";

  // Served from the cache now.
  EXPECT_EQ(run(auth_ensure_access_token(app, kTokenMarginMs)), token);
  EXPECT_EQ(service.count("/user/oauth/refresh"), 1u);
}

TEST_F(TokensTest, AReplyWithoutANewRefreshTokenKeepsTheStoredOne) {
  // With rotation off the reply has no new refresh token, and the stored entry must stay as it
  // was.
  service.accounts().set_rotate_refresh_tokens(false);
  std::string first = store_grant();
  ASSERT_TRUE(run(auth_ensure_access_token(app, kTokenMarginMs)).value());
  EXPECT_EQ(entry(kEntryRefresh), first);
}

TEST_F(TokensTest, TheNewRefreshTokenIsStoredBeforeTheAccessToken) {
  std::string first = store_grant();
  // The failing write blocks storing the rotated refresh token; because that step comes first, no
  // access token is cached and the call fails with code keyring.
  emulated->credentials().failures().fail(
      "credentials.write", platform::PlatformError{platform::PlatformErrorCode::failed, "locked"});
  auto token = run(auth_ensure_access_token(app, kTokenMarginMs));
  ASSERT_FALSE(token);
  EXPECT_STREQ(token.error().code, "keyring");
  EXPECT_EQ(auth->tokens.lock()->token, std::nullopt);
  EXPECT_EQ(entry(kEntryRefresh), first);
}

// Bad lifetimes, 5xx replies, non-JSON bodies and dropped connections count as offline and keep
// the grant; a 401 in the body or a refused grant signs the user out.
TEST_F(TokensTest, RefreshFailures) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    const char* code;
    bool signs_out;
  };
  const Case cases[] = {
      {"no lifetime", Behaviour::answer(Reply::json(200, {{"accessToken", "at"}})), "offline", false},
      {"zero lifetime", Behaviour::answer(Reply::json(200, {{"accessToken", "at"}, {"expiresIn", 0}})),
       "offline", false},
      {"unavailable", Behaviour::answer(Reply::json(503, json::object())), "offline", false},
      {"not json", Behaviour::answer(Reply::html(200, "<p>maintenance</p>")), "offline", false},
      {"dropped", Behaviour::drop(), "offline", false},
      {"refused in the body", Behaviour::answer(Reply::json(200, {{"statusCode", 401}})), "signed_out", true},
      {"refused", Behaviour::answer(Reply::json(400, {{"error", "invalid_grant"}})), "signed_out", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case restores the grant and the flag, since the signing-out cases clear both.
    std::string stored = store_grant();
    auth->signed_in.set(true);
    // The count of 1 limits the behaviour to the next request, leaving later cases unaffected.
    service.behave("/user/oauth/refresh", c.behaviour, 1);
    auto token = run(auth_ensure_access_token(app, kTokenMarginMs));
    ASSERT_FALSE(token);
    EXPECT_STREQ(token.error().code, c.code);
    if (c.signs_out) {
      EXPECT_EQ(token.error().message, kSignedOutMessage);
      EXPECT_EQ(entry(kEntryRefresh), std::nullopt);
      EXPECT_FALSE(auth_is_signed_in(app));
      ASSERT_FALSE(events_seen().empty());
      EXPECT_EQ(events_seen().back().payload,
                json({{"message", kSignedOutMessage}, {"reason", "refresh_failed"}}));
    } else {
      // Offline failures leave the grant stored and the flag up, so a later attempt can succeed.
      EXPECT_EQ(token.error().message, "We couldn't reach Quorvel. Check your connection and try again.");
      EXPECT_EQ(entry(kEntryRefresh), stored);
      EXPECT_TRUE(auth_is_signed_in(app));
    }
  }

  // The signed token cannot be had.
  store_grant();
  // Getting the signed token fails first, and that too is reported as offline.
  service.behave("/user/sign", Behaviour::answer(Reply::json(500, json::object())), 1);
  auto token = run(auth_ensure_access_token(app, kTokenMarginMs));
  ASSERT_FALSE(token);
  EXPECT_STREQ(token.error().code, "offline");
}

TEST_F(TokensTest, NobodySignedInMeansNothingAndNoRequest) {
  // With no refresh entry both calls return an empty optional rather than an error, and send no
  // request.
  EXPECT_EQ(run(auth_ensure_access_token(app, kTokenMarginMs)), TokenResult(std::nullopt));
  EXPECT_EQ(run(auth_force_refresh(app)), TokenResult(std::nullopt));
  EXPECT_TRUE(service.requests().empty());
}

// The stalled reply holds the refresh open for 300 ms while three coroutines ask; all three must
// get the same token from a single request.
TEST_F(TokensTest, CallersDuringARefreshShareIt) {
  store_grant();
  service.behave("/user/oauth/refresh", Behaviour::stall(300ms), 1);
  std::atomic<int> done{0};
  std::vector<TokenResult> results(3);
  for (auto& result : results) {
    app.runtime().spawn([&]() -> boost::asio::awaitable<void> {
      result = co_await auth_ensure_access_token(app, kTokenMarginMs);
      ++done;
    });
  }
  ASSERT_TRUE(h.pump_until([&] { return done.load() == 3; }));
  EXPECT_EQ(service.count("/user/oauth/refresh"), 1u);
  ASSERT_TRUE(results[0] && *results[0]);
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

// A forced refresh reuses the last token only while less than 5 s have passed: after 2 s it is
// reused, after 2 + 3 = 5 s a new request is made.
TEST_F(TokensTest, AForcedRefreshWithinFiveSecondsReusesTheLastToken) {
  store_grant();
  auto first = run(auth_force_refresh(app));
  ASSERT_TRUE(first && *first);
  advance(2s);
  EXPECT_EQ(run(auth_force_refresh(app)), first);
  EXPECT_EQ(service.count("/user/oauth/refresh"), 1u);

  advance(3s);
  auto third = run(auth_force_refresh(app));
  ASSERT_TRUE(third && *third);
  EXPECT_NE((*third)->token, (*first)->token);
  EXPECT_EQ(service.count("/user/oauth/refresh"), 2u);

  // A forced refresh that fails leaves nothing cached.
  advance(6s);
  service.behave("/user/oauth/refresh", Behaviour::answer(Reply::json(503, json::object())), 1);
  EXPECT_FALSE(run(auth_force_refresh(app)));
  EXPECT_EQ(auth_cached_access_token(app, 0), std::nullopt);
}

TEST_F(TokensTest, AHugeLifetimeSaturates) {
  store_grant();
  // The expiry is now plus the lifetime, which would overflow int64; it must saturate at the
  // maximum.
  service.accounts().set_expires_in(std::numeric_limits<int64_t>::max());
  auto token = run(auth_ensure_access_token(app, kTokenMarginMs));
  ASSERT_TRUE(token && *token);
  EXPECT_EQ((*token)->expires_at, std::numeric_limits<int64_t>::max());
  auth_on_signed_in(app, false);
  app.runtime().settle();
  // The refresh task's wait is capped at 24h whatever the expiry.
  EXPECT_EQ(next_wait(), std::optional<base::nanoseconds>(24h));
  // Signing out ends the refresh task before the fixture is torn down.
  auth_sign_out_locally(app, kSignOutUser);
}

TEST_F(TokensTest, ASignOutWhileARefreshWaitsForItsReplyWins) {
  Behaviour refused = Behaviour::stall(1s);
  // Same 1 s stall, but the late reply is a refusal, so both a good and a refused late answer are
  // covered.
  refused.reply = Reply::json(401, {{"statusCode", 401}});
  const std::pair<const char*, Behaviour> cases[] = {{"answered", Behaviour::stall(1s)},
                                                     {"refused", refused}};
  for (const auto& [name, late_reply] : cases) {
    SCOPED_TRACE(name);
    store_grant();
    auth->signed_in.set(true);
    // Clearing requests lets the pump below wait for exactly this case's refresh.
    service.clear_requests();
    service.behave("/user/oauth/refresh", late_reply, 1);
    std::optional<TokenResult> result;
    std::atomic<bool> done{false};
    app.runtime().spawn([&]() -> boost::asio::awaitable<void> {
      result = co_await auth_ensure_access_token(app, kTokenMarginMs);
      done = true;
    });
    // Waiting until the request reaches the fake makes the sign-out land while the reply is still
    // pending.
    ASSERT_TRUE(h.pump_until([&] { return service.count("/user/oauth/refresh") == 1; }));
    const std::size_t events_before = events_seen().size();
    auth_sign_out_locally(app, kSignOutUser);
    ASSERT_TRUE(h.pump_until([&] { return done.load(); }));

    ASSERT_FALSE(*result);
    EXPECT_STREQ(result->error().code, "signed_out");
    // Even if the late reply carried a rotated refresh token, it must not be stored after the
    // sign-out.
    EXPECT_EQ(entry(kEntryRefresh), std::nullopt)
        << "a stored refresh token signs the user in at next launch";
    EXPECT_EQ(auth_cached_access_token(app, 0), std::nullopt);
    EXPECT_FALSE(auth_is_signed_in(app));
    auto events = events_seen();
    // A refused late reply must not add a refresh_failed sign-out on top of the user's own.
    ASSERT_EQ(events.size(), events_before + 1) << "only the user's sign-out is sent";
    EXPECT_EQ(events.back().payload, json({{"message", nullptr}, {"reason", kSignOutUser}}));
  }
}

TEST_F(TokensTest, TwoSignOutsAtOnceSendTheEventOnce) {
  // Twenty rounds give the race between two sign-outs many chances to show a duplicate event.
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    store_grant();
    auth->signed_in.set(true);
    // The latch releases both coroutines only when each has reached it, so the two sign-outs run
    // at the same moment on separate workers.
    std::latch start(2);
    std::atomic<int> done{0};
    for (std::string_view reason : {kSignOutRefreshFailed, kSignOutSessionRevoked}) {
      // One on each worker, let go at the same moment.
      app.runtime().spawn([&, reason]() -> boost::asio::awaitable<void> {
        start.arrive_and_wait();
        auth_sign_out_locally(app, reason);
        ++done;
        co_return;
      });
    }
    ASSERT_TRUE(h.pump_until([&] { return done.load() == 2; }));
  }
  // Exactly one event per round means only one of each pair sent it.
  EXPECT_EQ(events_seen().size(), std::size_t{kRounds});
}

// An application of its own, for a test that needs two in a row or one worker.
class AuthApp : public AuthFixture {
 public:
  // Passes the worker count through to the fixture so a test can build its own application.
  explicit AuthApp(std::size_t workers) : AuthFixture(workers) {}
  // An empty test body lets the fixture be constructed directly inside a plain TEST.
  void TestBody() override {}
  using AuthFixture::app;
  using AuthFixture::next_wait;
};

TEST(RefreshTaskTest, ATaskDestroyedBeforeItsFirstStepLetsTheNextSignInStartOne) {
  {
    AuthApp first(1);
    // The only worker is busy, so the refresh task is still queued when the runtime ends.
    std::atomic<bool> busy{false};
    std::atomic<bool> release{false};
    // This coroutine spins until released, holding the only worker.
    first.app.runtime().spawn([&]() -> boost::asio::awaitable<void> {
      busy = true;
      while (!release) std::this_thread::yield();
      co_return;
    });
    while (!busy) std::this_thread::yield();
    // The sign-in's refresh task is queued behind the spinning coroutine and cannot start.
    auth_on_signed_in(first.app, false);
    std::thread releaser([&] {
      // The release comes only after shutdown has begun, so the queued task is destroyed without
      // running its first step.
      std::this_thread::sleep_for(100ms);  // the runtime is being destroyed by then
      release = true;
    });
    first.app.shutdown();
    releaser.join();
  }
  AuthApp second(2);
  // With no token, a task that starts waits 30 s; any other wait means the new sign-in did not
  // start a task.
  auth_on_signed_in(second.app, false);
  second.app.runtime().settle();
  EXPECT_EQ(second.next_wait(), std::optional<base::nanoseconds>(30s)) << "no refresh task runs";
  // Ends the task started by this sign-in.
  auth_sign_out_locally(second.app, kSignOutUser);
}

}  // namespace
}  // namespace quorvel::testing
