// A browser sign-in through the dispatcher, end to end over real sockets: the service's sign-in page visited
// by the emulated browser, its return on the loopback listener or, when that cannot be bound, as a deep link
// of a second launch; the code exchange with PKCE and the device record; what a finished sign-in changes.

#include <gmock/gmock.h>

#include "base/log.hpp"
#include "base/url.hpp"
#include "build_settings.hpp"
#include "fake_service/events_socket.hpp"
#include "sign_in_fixture.hpp"
#include "src/auth/session.hpp"
#include "src/events/events.hpp"
#include "src/installation_id.hpp"

namespace quorvel::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class SignInTest : public SignInFixture {
 protected:
  // What a finished sign-in leaves behind, whichever way the browser came back.
  void expect_signed_in(const json& answer) {
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_EQ(answer["userId"], "u-1");
    EXPECT_EQ(answer["email"], "ada@example.com");
    EXPECT_EQ(answer["companyId"], "c-1");
    EXPECT_EQ(answer["companyName"], "Acme");
    EXPECT_EQ(answer["grantId"], "g-1");
    EXPECT_EQ(service.accounts().grants_issued(), 1u) << "the service accepted the verifier";

    std::string refresh = entry(kEntryRefresh).value();
    EXPECT_TRUE(service.accounts().refresh_token_valid(refresh));
    auto session = session_info_parse(entry(kEntrySession).value());
    ASSERT_TRUE(session);
    EXPECT_EQ(json(session_info_to_json(*session)), answer);
    auto token = auth_state->tokens.lock()->token;
    ASSERT_TRUE(token);
    EXPECT_TRUE(service.accounts().access_token_valid(token->token));
    EXPECT_EQ(answer["accessTokenExpiresAt"], token->expires_at);

    auto devices = service.accounts().devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], json({{"appVersion", "1.0.1"},
                                {"deviceName", "workstation-7"},
                                {"installationId", installation_id()},
                                {"osVersion", "windows 10.0.22631"},
                                {"platform", "WINDOWS"}}));

    EXPECT_TRUE(auth_state->signed_in.get());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "quorvel://signed-in");
    EXPECT_EQ(events[0].second, answer);
    EXPECT_TRUE(h.app->window("quickchat")) << "quick chat is made for the signed-in user";
    EXPECT_TRUE(h.app->window("main"));
    EXPECT_EQ(events_state->attempt.load(), 0u);
    EXPECT_FALSE(auth_state->pending.lock()->has_value());
  }

  // Whether the event stream's retry signal holds a wake-up.
  bool retry_raised() {
    std::atomic<bool> woke{false};
    auto task = h.app->runtime().spawn([&]() -> boost::asio::awaitable<void> {
      co_await events_state->retry.wait();
      woke = true;
    });
    h.app->runtime().settle();
    task.abort();
    h.app->runtime().settle();
    return woke;
  }

  void SetUp() override { system->system_info().set_computer_name(u"workstation-7"); }
};

TEST_F(SignInTest, TheBrowserComesBackToTheLoopbackListener) {
  start_with_browser();
  events_state->attempt = 4;
  auto reply = begin("auth_sign_in");
  json answer = answer_of(reply);
  expect_signed_in(answer);
  EXPECT_TRUE(retry_raised());

  // The browser was sent to the sign-in page with the bound port, and shown the success page there.
  std::string redirect = redirect_uri();
  EXPECT_THAT(redirect, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/callback"));
  EXPECT_EQ(service.requests("/user/oauth/code").at(0).json()["redirectUri"], redirect);
  auto pages = browser->pages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].status, 302);
  EXPECT_THAT(pages[1].url, StartsWith(redirect + "?code="));
  EXPECT_EQ(pages[1].status, 200);
  EXPECT_EQ(pages[1].content_type, "text/html; charset=utf-8");
  EXPECT_THAT(pages[1].body, HasSubstr("You're signed in"));
}

TEST_F(SignInTest, WithoutALoopbackListenerTheBrowserComesBackAsADeepLink) {
  auth_state->sign_in_options.loopback_bind_fails = true;
  start_with_browser();
  log::Capture capture;
  auto reply = begin("auth_sign_in");
  json answer = answer_of(reply);
  expect_signed_in(answer);
  EXPECT_TRUE(capture.contains(log::Level::warn, kAuthLogTarget,
                               "loopback bind failed; using the quorvel://auth/callback fallback"));
  EXPECT_EQ(redirect_uri(), "quorvel://auth/callback");
  EXPECT_EQ(service.requests("/user/oauth/code").at(0).json()["redirectUri"], "quorvel://auth/callback");
  EXPECT_EQ(browser->pages().size(), 1u) << "the deep link leaves the browser";
}

TEST_F(SignInTest, AComputerWithoutANameSignsInAsQuorvelDesktop) {
  system->system_info().set_computer_name(u"");
  start_with_browser();
  ASSERT_TRUE(answer_of(begin("auth_sign_in")).is_object());
  EXPECT_EQ(service.requests("/user/native-login").at(0).query_param("device_name"), "Quorvel desktop");
  EXPECT_EQ(service.accounts().devices().at(0)["deviceName"], "Quorvel desktop");
}

TEST_F(SignInTest, NoSecretReachesALogLine) {
  start_with_browser();
  log::Capture capture;
  ASSERT_TRUE(answer_of(begin("auth_sign_in")).is_object());
  ASSERT_TRUE(answer_of(begin("auth_switch_company", R"({"companyId": "c-2"})")).is_object());
  ASSERT_TRUE(answer_of(begin("auth_get_access_token", R"({"forceRefresh": true})")).is_object());
  // A refresh the service refuses, and the sign-out it brings.
  service.behave("/user/oauth/refresh",
                 fake::Behaviour::answer(fake::Reply::json(401, {{"statusCode", 401}})), 1);
  advance(6s);
  EXPECT_EQ(answer_of(begin("auth_get_access_token", R"({"forceRefresh": true})"))["code"], "signed_out");

  // Every code, verifier, state and token the service saw.
  std::vector<std::string> secrets;
  for (const auto& request : service.requests()) {
    for (const char* name : {"state", "code_challenge", "code"})
      if (auto value = request.query_param(name)) secrets.push_back(*value);
    if (auto value = request.header("authorization")) secrets.push_back(value->substr(value->find(' ') + 1));
    if (auto value = request.header(fake::kSignedHeader)) secrets.push_back(*value);
    const json body = request.json();
    for (const char* key : {"code", "codeVerifier", "refreshToken"})
      if (body.is_object() && body.contains(key)) secrets.push_back(body[key].get<std::string>());
  }
  for (const char* path :
       {"/user/native-login", "/user/oauth/code", "/user/oauth/tenant", "/user/oauth/refresh"})
    EXPECT_GE(service.count(path), 1u) << path;
  ASSERT_GE(secrets.size(), 8u);
  for (const auto& record : capture.records()) {
    for (const auto& secret : secrets) {
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
  }
}

// The event stream after a sign-in: a back-off ends at once, and a connection that is open stays open.
TEST_F(SignInTest, AFinishedSignInConnectsTheStreamAtOnceAndLeavesAnOpenConnectionAlone) {
  runtime_config.ws_base_url = "ws://127.0.0.1:" + std::to_string(service.http_port());
  start_with_browser();
  events::events_start(*h.app);
  expect_signed_in(answer_of(begin("auth_sign_in")));
  fake::EventsSocket& socket = service.events();
  ASSERT_TRUE(h.pump_until([&] { return socket.count() == 1 && events_state->status.lock()->connected; }));
  EXPECT_TRUE(retry_raised());  // taken here, so that the next back-off is waited out

  // A dropped connection after four counted ends: a back-off of 8 to 16 s.
  events_state->attempt = 4;
  socket.drop(0);
  ASSERT_TRUE(h.pump_until([&] { return events_state->status.lock()->reconnect_attempt == 5; }));
  ASSERT_TRUE(answer_of(begin("auth_sign_in")).is_object());
  ASSERT_TRUE(h.pump_until([&] { return socket.count() == 2 && events_state->status.lock()->connected; }))
      << "connected without any time passing";

  ASSERT_TRUE(answer_of(begin("auth_sign_in")).is_object());
  socket.send_text(1, R"({"type":"ping","t":1})");
  ASSERT_TRUE(socket.wait_for_received(1, 1));
  EXPECT_EQ(socket.record(1).received[0], R"({"t":1,"type":"pong","v":1})");
  EXPECT_TRUE(socket.record(1).open);
  EXPECT_EQ(socket.count(), 2u);
}

}  // namespace
}  // namespace quorvel::testing
