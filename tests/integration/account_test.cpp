// The signed-in user's account commands against the fake service: sign-out with revocation (also from the
// tray), the company switch, the token command, and how each holds up against a token refresh in flight.

#include <gmock/gmock.h>

#include "base/log.hpp"
#include "build_settings.hpp"
#include "sign_in_fixture.hpp"
#include "src/menu/actions.hpp"

namespace quorvel::testing {
namespace {

using fake::Behaviour;
using fake::Reply;
using nlohmann::json;
using namespace std::chrono_literals;

// The answer commands give once nobody is signed in, as the last switch in
// ASwitchTheServiceRefusesChangesNothing shows.
const json kSignedOut = {{"code", "signed_out"},
                         {"message", "You've been signed out. Sign in again to keep getting notifications."}};
const json kCompanyRefused = {{"code", "company"}, {"message", "That company isn't available to you."}};

class AccountTest : public SignInFixture {
 protected:
  void SetUp() override { start_with_browser(false); }

  // As a finished sign-in leaves things: the grant at the service, its refresh token stored, the session and
  // an access token in memory, the flag up.
  void sign_in() {
    // The service creates a grant and returns its refresh token, which is kept in the credential
    // store under kEntryRefresh. The access token put in memory expires one hour ahead, 3'600'000
    // ms.
    refresh_token = service.accounts().sign_in();
    ASSERT_TRUE(credential_set(credential_scope(*h.app), kEntryRefresh, refresh_token));
    auth_establish_session(
        *h.app, SessionInfo{"u-1", "ada@example.com", "c-1", "Acme", "g-1", std::nullopt},
        AccessToken{service.accounts().issue_access_token(refresh_token), base::now_ms() + 3'600'000});
    auth_state->signed_in.set(true);
  }
  bool signed_out_as_asked() {
    // Only the last emitted event counts, and it must be signed-out with a null message and reason
    // USER_SIGN_OUT. A signed-out event with another reason fails this check.
    return !events.empty() && events.back().first == "quorvel://signed-out" &&
           events.back().second == json({{"message", nullptr}, {"reason", "USER_SIGN_OUT"}});
  }
  void expect_signed_out() {
    // Both stored entries must be gone, the flag down, the in-memory token and session cleared,
    // and the user's signed-out event emitted.
    EXPECT_EQ(entry(kEntryRefresh), std::nullopt);
    EXPECT_EQ(entry(kEntrySession), std::nullopt);
    EXPECT_FALSE(auth_state->signed_in.get());
    EXPECT_EQ(auth_state->tokens.lock()->token, std::nullopt);
    EXPECT_EQ(auth_state->tokens.lock()->session, std::nullopt);
    EXPECT_TRUE(signed_out_as_asked());
  }
  // Whether a signal of the event stream holds a wake-up.
  bool raised(runtime::Notify& signal) {
    std::atomic<bool> woke{false};
    // A task waits on the signal. Settling lets it run as far as it can, then it is aborted and
    // the runtime settled again so the task ends before woke goes out of scope. The result is true
    // only if the wait completed during the first settle.
    auto task = h.app->runtime().spawn([&]() -> boost::asio::awaitable<void> {
      co_await signal.wait();
      woke = true;
    });
    h.app->runtime().settle();
    task.abort();
    h.app->runtime().settle();
    return woke;
  }

  std::string refresh_token;
};

TEST_F(AccountTest, SignOutRevokesWhatItCanAndAlwaysSignsOut) {
  constexpr std::string_view kOfflineLine = "revoke didn't reach the server; signing out locally";
  // revoke is the behaviour set on the revoke endpoint, if any. revokes is the expected number of
  // revoke calls, line whether the offline log line is expected, and revoked whether the service
  // should end up rejecting the refresh token.
  const struct {
    const char* name;
    bool signed_in;
    std::optional<Behaviour> revoke;
    std::size_t revokes;
    bool line;
    bool revoked;
  } cases[] = {
      {"answered", true, std::nullopt, 1, false, true},
      {"offline", true, Behaviour::drop(), 1, true, false},
      {"answered 500", true, Behaviour::answer(Reply::json(500, {})), 1, false, false},
      {"nothing stored", false, std::nullopt, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Behaviours, recorded requests and events are reset for each case so counts belong to that
    // case. The last case skips sign_in, so refresh_token keeps the previous case's value, but
    // that case checks neither the revoke body nor the token.
    service.reset_behaviours();
    service.clear_requests();
    events.clear();
    if (c.signed_in) sign_in();
    if (c.revoke) service.behave("/user/oauth/revoke", *c.revoke);
    log::Capture capture;
    // sign-out answers null in every case, including a dropped or 500 revoke. Only a dropped
    // request logs the offline line, and after either failure the service still accepts the token.
    EXPECT_EQ(answer("auth_sign_out"), "null");
    EXPECT_EQ(service.count("/user/oauth/revoke"), c.revokes);
    if (c.revokes == 0) {
      EXPECT_EQ(service.count("/user/sign"), 0u);
    }
    EXPECT_EQ(capture.contains(log::Level::info, kAuthLogTarget, kOfflineLine), c.line);
    if (c.revokes) {
      // The revoke body carries exactly the refresh token that sign_in stored.
      EXPECT_EQ(service.requests("/user/oauth/revoke")[0].json(), json({{"refreshToken", refresh_token}}));
    }
    if (c.signed_in) {
      EXPECT_EQ(service.accounts().refresh_token_valid(refresh_token), !c.revoked);
    }
    expect_signed_out();
  }
}

TEST_F(AccountTest, TheTraySignsOutTheSameWay) {
  sign_in();
  menu::menu_handle_event(*h.app, "tray.signout");
  // The tray event is handled asynchronously, so the test pumps until the signed-out event
  // appears.
  ASSERT_TRUE(h.pump_until([&] { return signed_out_as_asked(); }));
  EXPECT_FALSE(service.accounts().refresh_token_valid(refresh_token));
  expect_signed_out();
}

TEST_F(AccountTest, SwitchingCompany) {
  sign_in();
  // The attempt counter is set to 3 so the later check can show the switch resets it to 0.
  events_state->attempt = 3;
  json answer = json::parse(this->answer("auth_switch_company", R"({"companyId": "c-2"})"));
  auto token = auth_state->tokens.lock()->token;
  ASSERT_TRUE(token);
  EXPECT_EQ(answer, json({{"userId", "u-1"},
                          {"email", "ada@example.com"},
                          {"companyId", "c-2"},
                          {"companyName", "Acme"},
                          {"grantId", "g-1"},
                          {"accessTokenExpiresAt", token->expires_at}}));
  // The in-memory access token after the switch is authorized by the service as company c-2.
  EXPECT_EQ(service.accounts()
                .authorize([&] {
                  fake::Request r;
                  r.headers.emplace_back("authorization", "OAuth " + token->token);
                  return r;
                }())
                .value()
                .company_id,
            "c-2");
  // The stored session parses back to the same JSON the command answered.
  EXPECT_EQ(json(session_info_to_json(*session_info_parse(entry(kEntrySession).value()))), answer);
  EXPECT_EQ(entry(kEntryLastCompanyId), "c-2");
  // The switch rotates the refresh token. The new one is stored and valid at the service.
  std::string rotated = entry(kEntryRefresh).value();
  EXPECT_NE(rotated, refresh_token);
  EXPECT_TRUE(service.accounts().refresh_token_valid(rotated));
  // The tenant request sends the client id, the company and the original refresh token, compared
  // as serialized JSON.
  EXPECT_EQ(service.requests("/user/oauth/tenant")[0].body,
            json({{"clientId", build::kOAuthClientId}, {"companyId", "c-2"}, {"refreshToken", refresh_token}})
                .dump());
  EXPECT_EQ(events_state->attempt.load(), 0u);
  // A switch wakes the event stream's reconnect signal and restarts the drive once, but emits no
  // signed-in event.
  EXPECT_TRUE(raised(events_state->reconnect));
  EXPECT_EQ(drive_restarts.load(), 1);
  EXPECT_TRUE(events.empty()) << "no signed-in event for a switch";

  answer =
      json::parse(this->answer("auth_switch_company", R"({"companyId": "c-1", "companyName": "Acme Ltd"})"));
  EXPECT_EQ(answer["companyName"], "Acme Ltd");
}

TEST_F(AccountTest, ASwitchTheServiceRefusesChangesNothing) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    json answer;
  } cases[] = {
      {"not a member", [] {}, kCompanyRefused},
      {"access token refused", [this] { service.accounts().expire_access_tokens(); }, kCompanyRefused},
      {"no token in the reply",
       [this] {
         service.behave("/user/oauth/tenant", Behaviour::answer(Reply::json(200, {{"ok", true}})));
       },
       json({{"code", "internal"}, {"message", "Switching companies didn't finish."}})},
  };
  // Each refusal, whether not a member, an access token the service rejects, or a 200 reply
  // without a token, must leave the in-memory tokens, the stored refresh token, the last-company
  // entry and the drive restarts untouched.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.reset_behaviours();
    sign_in();
    c.arrange();
    auto before = *auth_state->tokens.lock();
    EXPECT_EQ(json::parse(answer("auth_switch_company", R"({"companyId": "c-9"})")), c.answer);
    EXPECT_EQ(auth_state->tokens.lock()->session, before.session);
    EXPECT_EQ(auth_state->tokens.lock()->token, before.token);
    EXPECT_EQ(entry(kEntryRefresh), refresh_token);
    EXPECT_EQ(entry(kEntryLastCompanyId), std::nullopt);
    EXPECT_EQ(drive_restarts.load(), 0);
  }
  // After a local sign-out, the switch answers the signed-out error.
  auth_sign_out_locally(*h.app, kSignOutUser);
  EXPECT_EQ(json::parse(answer("auth_switch_company", R"({"companyId": "c-2"})")), kSignedOut);
}

TEST_F(AccountTest, ARefreshForcedDuringASwitchWaitsForIt) {
  sign_in();
  service.behave("/user/oauth/tenant", Behaviour::stall(200ms));
  auto switched = begin("auth_switch_company", R"({"companyId": "c-2"})");
  // The forced refresh starts only once the stalled tenant request is in flight. Both finish: the
  // switch lands on c-2, the refresh answers a token object, the user stays signed in and the
  // stored refresh token remains valid.
  ASSERT_TRUE(h.pump_until([&] { return service.count("/user/oauth/tenant") == 1; }));
  auto forced = begin("auth_get_access_token", R"({"forceRefresh": true})");
  EXPECT_EQ(answer_of(switched)["companyId"], "c-2");
  json token = answer_of(forced);
  ASSERT_TRUE(token.is_object()) << token.dump();
  EXPECT_TRUE(auth_state->signed_in.get());
  EXPECT_TRUE(service.accounts().refresh_token_valid(entry(kEntryRefresh).value()));
  EXPECT_EQ(auth_current_session(*h.app)->company_id, "c-2");
}

TEST_F(AccountTest, ASwitchWhoseReplyLandsAfterASignOutStoresNothing) {
  sign_in();
  service.behave("/user/oauth/tenant", Behaviour::stall(), 1);
  auto switched = begin("auth_switch_company", R"({"companyId": "c-2"})");
  ASSERT_TRUE(h.pump_until([&] { return service.count("/user/oauth/tenant") == 1; }));
  // The local sign-out happens while the tenant reply is held. Once it is released, the switch
  // answers signed-out and writes no tokens, session, company or drive restart.
  auth_sign_out_locally(*h.app, kSignOutSessionRevoked);
  service.release_stalls();
  EXPECT_EQ(answer_of(switched), kSignedOut);
  EXPECT_EQ(entry(kEntryRefresh), std::nullopt) << "the next launch would sign the user in again";
  EXPECT_EQ(entry(kEntrySession), std::nullopt);
  EXPECT_EQ(entry(kEntryLastCompanyId), std::nullopt);
  EXPECT_EQ(auth_state->tokens.lock()->token, std::nullopt);
  EXPECT_EQ(auth_state->tokens.lock()->session, std::nullopt);
  EXPECT_FALSE(auth_state->signed_in.get());
  EXPECT_EQ(drive_restarts.load(), 0);
}

TEST_F(AccountTest, ABrowserSignInOvertakingARefreshKeepsTheNewUser) {
  // bob is added with company c-7 and set as the login email, so the browser sign-in signs bob in.
  // The held refresh reply for the previous user is later either answered or refused with a 401.
  service.accounts().add_user(fake::FakeUser{"u-2", "bob@example.com", {{"c-7", "Initech"}}});
  service.accounts().set_login_email("bob@example.com");
  Behaviour refused = Behaviour::stall();
  refused.reply = Reply::json(401, {{"statusCode", 401}});
  const std::pair<const char*, Behaviour> cases[] = {{"answered", Behaviour::stall()}, {"refused", refused}};
  for (const auto& [name, held_reply] : cases) {
    SCOPED_TRACE(name);
    sign_in();
    events.clear();
    service.clear_requests();
    // The refresh sends the previous user's token and its reply is held back.
    service.behave("/user/oauth/refresh", held_reply, 1);
    auto forced = begin("auth_get_access_token", R"({"forceRefresh": true})");
    ASSERT_TRUE(h.pump_until([&] { return service.count("/user/oauth/refresh") == 1; }));

    // The opener's request count is taken before sign-in so the wait can detect the new browser
    // open. Visiting the issued callback completes the sign-in as bob.
    const std::size_t opened = opener->requests().size();
    auto signing_in = begin("auth_sign_in");
    ASSERT_TRUE(h.pump_until([&] { return opener->requests().size() > opened; }));
    auto page = visit(issued_callback());
    ASSERT_TRUE(page);
    EXPECT_EQ(answer_of(signing_in)["email"], "bob@example.com");
    const std::string bobs_refresh = entry(kEntryRefresh).value();

    // Releasing the old refresh's reply afterwards must leave bob's stored refresh token, session
    // and access token in place and must not sign bob out. The refresh's own answer is ignored.
    service.release_stalls();
    (void)answer_of(forced);
    h.pump();
    EXPECT_EQ(entry(kEntryRefresh), bobs_refresh);
    EXPECT_TRUE(service.accounts().refresh_token_valid(bobs_refresh));
    EXPECT_EQ(auth_current_session(*h.app)->email, "bob@example.com");
    auto token = auth_state->tokens.lock()->token;
    ASSERT_TRUE(token);
    fake::Request probe;
    probe.headers.emplace_back("authorization", "OAuth " + token->token);
    EXPECT_EQ(service.accounts().authorize(probe).value().email, "bob@example.com");
    EXPECT_TRUE(auth_state->signed_in.get());
    EXPECT_EQ(events.back().first, "quorvel://signed-in") << "the new user was signed out";
    // Signing out locally lets the next case start from a fresh sign_in.
    auth_sign_out_locally(*h.app, kSignOutUser);
  }
}

TEST_F(AccountTest, ASignOutDuringARefreshLeavesNothingBehind) {
  sign_in();
  service.behave("/user/oauth/refresh", Behaviour::stall(200ms));
  auto forced = begin("auth_get_access_token", R"({"forceRefresh": true})");
  ASSERT_TRUE(h.pump_until([&] { return service.count("/user/oauth/refresh") == 1; }));
  auto out = begin("auth_sign_out");
  // sign-out answers null while the refresh is stalled. After the refresh finishes and the runtime
  // settles, everything is cleared.
  EXPECT_EQ(answer_of(out), json());
  (void)answer_of(forced);
  h.app->runtime().settle();
  expect_signed_out();
  // The refresh token the refresh rotated in is the one revoked.
  EXPECT_NE(service.requests("/user/oauth/revoke").at(0).json()["refreshToken"], refresh_token);
  // Only the one grant from sign_in exists, and the token the refresh rotated in is revoked.
  EXPECT_EQ(service.accounts().grants_issued(), 1u);
  EXPECT_FALSE(service.accounts().refresh_token_valid(
      service.requests("/user/oauth/revoke").at(0).json()["refreshToken"].get<std::string>()));
}

TEST_F(AccountTest, TheTokenCommand) {
  // With nobody signed in the command answers null, and a null forceRefresh is accepted the same
  // way. A string is rejected with a type error naming the argument.
  EXPECT_EQ(answer("auth_get_access_token"), "null") << "nobody signed in";
  EXPECT_EQ(answer("auth_get_access_token", R"({"forceRefresh": null})"), "null");
  EXPECT_EQ(json::parse(answer("auth_get_access_token", R"({"forceRefresh": "yes"})")),
            "invalid args `forceRefresh` for command `auth_get_access_token`: invalid type: string \"yes\", "
            "expected a boolean");

  sign_in();
  auto cached = auth_state->tokens.lock()->token.value();
  // Without forceRefresh the cached token is returned as token and expiresAt.
  EXPECT_EQ(json::parse(answer("auth_get_access_token")),
            json({{"token", cached.token}, {"expiresAt", cached.expires_at}}));
  json first = json::parse(answer("auth_get_access_token", R"({"forceRefresh": true})"));
  advance(4s);
  // A second forced refresh 4 s after the first gets the same answer, and the service sees only
  // one refresh request.
  json second = json::parse(answer("auth_get_access_token", R"({"forceRefresh": true})"));
  EXPECT_EQ(second, first);
  EXPECT_NE(first["token"], cached.token);
  EXPECT_EQ(service.count("/user/oauth/refresh"), 1u);
}

}  // namespace
}  // namespace quorvel::testing
