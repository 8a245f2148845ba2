// A sign-in's callback sent straight to the loopback listener, the code exchange's failures, cancelling, the
// 300 s limit in both waiting modes, and what a sign-in that lost its slot to a newer one does.

#include <gmock/gmock.h>

#include "base/log.hpp"
#include "base/url.hpp"
#include "sign_in_fixture.hpp"

namespace quorvel::testing {
namespace {

using fake::Behaviour;
using fake::Reply;
using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

json error_of(const char* code, const char* message) {
  return json{{"code", code}, {"message", message}};
}
const json kSignInFailed = error_of("sign_in", "Sign-in didn't finish. Try again.");
const json kCanceled = error_of("canceled", "Sign-in was canceled.");
const json kTimedOut = error_of("timeout", "Sign-in timed out. Try again.");
const json kOffline = error_of("offline", "We couldn't reach Quorvel. Check your connection and try again.");

class SignInFlowTest : public SignInFixture {
 protected:
  void SetUp() override { start_with_browser(false); }

  // The state the program sent the browser with, and the listener's address.
  std::string state() { return base::form_map(*opened_url().query())["state"]; }
};

TEST_F(SignInFlowTest, CallbacksSentStraightToTheListener) {
  const struct {
    const char* name;
    std::function<std::string(const std::string& issued, const std::string& state)> query;
    const char* page;
    json answer;
  } cases[] = {
      {"access denied", [](auto&, auto& s) { return "error=access_denied&state=" + s; },
       "Sign-in didn't finish", kCanceled},
      {"wrong state",
       [](auto& issued, auto&) { return issued.substr(0, issued.find("&state=")) + "&state=x"; },
       "You're signed in", kSignInFailed},
      {"forbidden", [](auto&, auto& s) { return "error=forbidden&state=" + s; }, "Sign-in didn't finish",
       error_of("company", "That company isn't available to you.")},
      {"forbidden, wrong state", [](auto&, auto&) { return std::string("error=forbidden&state=nope"); },
       "Sign-in didn't finish", kSignInFailed},
      {"no code", [](auto&, auto& s) { return "state=" + s; }, "You're signed in", kSignInFailed},
      {"state twice, the last one right", [](auto& issued, auto&) { return "state=wrong&" + issued; },
       "You're signed in", json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = begin("auth_sign_in");
    until_waiting(opener->requests().size() + 1);
    const std::string location = issued_callback();
    const std::string issued = location.substr(location.find('?') + 1);

    // A browser's side requests and a broken one do not end the wait.
    auto favicon = visit(redirect_uri().substr(0, redirect_uri().rfind('/')) + "/favicon.ico");
    ASSERT_TRUE(favicon);
    EXPECT_EQ(favicon->status, 404);
    EXPECT_EQ(favicon->body, "");
    h.app->runtime().settle();
    EXPECT_FALSE(reply->ready());

    auto page = visit(redirect_uri() + "?" + c.query(issued, state()));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
    EXPECT_THAT(page->body, HasSubstr(c.page));
    json answer = answer_of(reply);
    if (c.answer.is_null()) {
      EXPECT_EQ(answer["email"], "ada@example.com");
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_FALSE(auth_state->pending.lock()->has_value());
  }
}

TEST_F(SignInFlowTest, CodeExchangeFailures) {
  const auto with_reply = [this](json body) {
    return [this, body] {
      service.route("/user/oauth/code", [body](const fake::Request&) { return Reply::json(200, body); });
    };
  };
  const struct {
    const char* name;
    std::function<void()> arrange;
    json answer;
    const char* warning = nullptr;
  } cases[] = {
      {"refused", [this] { service.behave("/user/oauth/code", Behaviour::answer(Reply::json(400, {}))); },
       kSignInFailed, "code exchange failed with status 400"},
      {"unreachable", [this] { service.behave("/user/oauth/code", Behaviour::drop()); }, kOffline},
      {"no signed token", [this] { service.behave("/user/sign", Behaviour::answer(Reply::json(500, {}))); },
       kOffline},
      {"no expiresIn", with_reply({{"accessToken", "at"}, {"refreshToken", "rt"}}), kSignInFailed},
      {"zero expiresIn", with_reply({{"accessToken", "at"}, {"expiresIn", 0}, {"refreshToken", "rt"}}),
       kSignInFailed},
      {"refresh token not a string",
       with_reply({{"accessToken", "at"}, {"expiresIn", 60}, {"refreshToken", 5}}), kSignInFailed},
      {"store refuses the refresh token",
       [this] {
         system->credentials().failures().fail(
             "credentials.write", platform::PlatformError{platform::PlatformErrorCode::failed, "locked"},
             {.times = 1});
       },
       error_of("keyring", "Quorvel couldn't use your system's secure storage. Try again.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.accounts().install(service);
    service.reset_behaviours();
    c.arrange();
    log::Capture capture;
    auto reply = begin("auth_sign_in");
    until_waiting(opener->requests().size() + 1);
    ASSERT_TRUE(visit(issued_callback()));
    EXPECT_EQ(answer_of(reply), c.answer);
    if (c.warning) {
      EXPECT_TRUE(capture.contains(log::Level::warn, kAuthLogTarget, c.warning));
    }
    EXPECT_FALSE(auth_state->signed_in.get());
    EXPECT_EQ(entry(kEntrySession), std::nullopt);
  }
}

TEST_F(SignInFlowTest, AReplyWithANumericCompanyAndNoGrant) {
  service.route("/user/oauth/code", [](const fake::Request&) {
    return Reply::json(200, {{"accessToken", "at"},
                             {"expiresIn", 60},
                             {"refreshToken", "rt"},
                             {"user", {{"id", 7}, {"email", "bo@example.com"}}},
                             {"company", {{"id", 17}}}});
  });
  log::Capture capture;
  auto reply = begin("auth_sign_in");
  until_waiting();
  ASSERT_TRUE(visit(issued_callback()));
  json answer = answer_of(reply);
  EXPECT_EQ(answer, json({{"userId", "7"},
                          {"email", "bo@example.com"},
                          {"companyId", "17"},
                          {"companyName", ""},
                          {"grantId", nullptr},
                          {"accessTokenExpiresAt", base::now_ms() + 60'000}}));
  EXPECT_TRUE(capture.contains(log::Level::info, kAuthLogTarget, "signed in (grant -)"));
  EXPECT_EQ(entry(kEntryRefresh), "rt");
}

TEST_F(SignInFlowTest, CancelEndsAWaitWithinHalfASecond) {
  EXPECT_EQ(answer("auth_cancel_sign_in"), "null");
  EXPECT_FALSE(auth_state->pending.lock()->has_value());

  auto reply = begin("auth_sign_in");
  until_waiting();
  const std::string listener = redirect_uri();
  EXPECT_EQ(answer("auth_cancel_sign_in"), "null");
  EXPECT_FALSE(auth_state->pending.lock()->has_value());
  advance(500ms);
  EXPECT_EQ(answer_of(reply), kCanceled);
  EXPECT_FALSE(visit(listener)) << "the listener is closed";

  // A sign-in waiting for its deep link ends at once.
  auth_state->sign_in_options.loopback_bind_fails = true;
  reply = begin("auth_sign_in");
  until_waiting(2);
  EXPECT_EQ(answer("auth_cancel_sign_in"), "null");
  EXPECT_EQ(answer_of(reply), kCanceled);
}

TEST_F(SignInFlowTest, ASecondSignInCancelsTheFirst) {
  auto first = begin("auth_sign_in");
  until_waiting();
  const std::string first_listener = redirect_uri();
  const std::string first_state = state();
  auto second = begin("auth_sign_in");
  until_waiting(2);
  EXPECT_NE(redirect_uri(), first_listener);
  EXPECT_NE(state(), first_state);
  advance(500ms);
  EXPECT_EQ(answer_of(first), kCanceled);
  EXPECT_FALSE(visit(first_listener + "?code=late&state=" + first_state)) << "its port is closed";

  ASSERT_TRUE(visit(issued_callback()));
  EXPECT_EQ(answer_of(second)["email"], "ada@example.com");
}

TEST_F(SignInFlowTest, ASignInWhoseCallbackCameLateLeavesTheNewerSignInInItsSlot) {
  auto first = begin("auth_sign_in");
  until_waiting();
  const std::string first_callback = issued_callback();
  auto second = begin("auth_sign_in");
  until_waiting(2);
  auto newer = auth_state->pending.lock()->value().canceled;

  // The first sign-in's callback arrives before its wait looked at its cancel flag: it goes on.
  ASSERT_TRUE(visit(first_callback));
  EXPECT_EQ(answer_of(first)["email"], "ada@example.com");
  ASSERT_TRUE(auth_state->pending.lock()->has_value());
  EXPECT_EQ(auth_state->pending.lock()->value().canceled, newer);

  // ... and the newer one can still be canceled.
  EXPECT_EQ(answer("auth_cancel_sign_in"), "null");
  advance(500ms);
  EXPECT_EQ(answer_of(second), kCanceled);
}

TEST_F(SignInFlowTest, FiveMinutesWithoutACallback) {
  auto reply = begin("auth_sign_in");
  until_waiting();
  advance(299s);
  EXPECT_FALSE(reply->ready());
  advance(1s);
  EXPECT_EQ(answer_of(reply), kTimedOut);

  auth_state->sign_in_options.loopback_bind_fails = true;
  reply = begin("auth_sign_in");
  until_waiting(2);
  const std::string late = "quorvel://auth/callback?code=c&state=" + state();
  advance(300s);
  EXPECT_EQ(answer_of(reply), kTimedOut);

  log::Capture capture;
  deep_links::deep_link_handle(*h.app, late);
  EXPECT_TRUE(
      capture.contains(log::Level::info, log::kRoot, "ignored an auth callback with no sign-in waiting"));
}

TEST_F(SignInFlowTest, ABrowserThatCannotBeOpened) {
  opener->fail_next();
  EXPECT_EQ(answer("auth_sign_in"), error_of("internal", "Your browser couldn't be opened.").dump());
}

}  // namespace
}  // namespace quorvel::testing
