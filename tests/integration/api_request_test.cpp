// The authenticated service call: one forced refresh and one retry after an effective 401.

#include <gmock/gmock.h>

#include "auth_fixture.hpp"
#include "src/auth/api_request.hpp"

namespace quorvel::testing {
namespace {

using fake::Behaviour;
using fake::Reply;
using nlohmann::json;

class ApiRequestTest : public AuthFixture {
 protected:
  void SetUp() override {
    // Answers 401 with a body carrying statusCode 401 when the service's accounts refuse the
    // request's authorization, and 200 {"ok": true} otherwise. A call to behave() puts another
    // answer in front of this one.
    service.route("/notifications/read", [this](const fake::Request& r) {
      if (!service.accounts().authorize(r)) return Reply::json(401, {{"statusCode", 401}});
      return Reply::json(200, {{"ok", true}});
    });
  }
  // Runs auth_api_request to the end on the fixture's runtime and returns the reply or the
  // CommandError. Without an argument it sends {"ids": ["n-1"]}.
  std::expected<JsonReply, CommandError> call(json body = {{"ids", {"n-1"}}}) {
    return run(auth_api_request(app, "/notifications/read", std::move(body)));
  }
};

TEST_F(ApiRequestTest, RetriesOnceWithTheSameBodyAfterA401) {
  store_grant();
  // This first call leaves an access token in the cache, which the expiry below then makes stale.
  ASSERT_TRUE(call());
  service.accounts().expire_access_tokens();  // the cached token is refused from now on
  // Clears the requests so that only the requests of the next call are counted.
  service.clear_requests();
  advance(std::chrono::seconds(6));  // past the reuse of a fresh token by a forced refresh

  auto reply = call({{"ids", {"n-2"}}, {"all", false}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, json({{"ok", true}}));
  auto calls = service.requests("/notifications/read");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, R"({"all":false,"ids":["n-2"]})");
  EXPECT_EQ(calls[1].body, calls[0].body);
  // The retry must carry the token from the refresh, not the one refused.
  EXPECT_NE(calls[1].header("authorization"), calls[0].header("authorization"));
  EXPECT_EQ(service.count("/user/oauth/refresh"), 1u);
}

TEST_F(ApiRequestTest, WhatTheServiceAnswersDecidesTheRetry) {
  struct Case {
    const char* name;
    Reply reply;
    // The reply is given that many times, and -1 gives it on every call.
    int times;  // of the reply; the route answers after that
    // The status the caller finally sees.
    uint16_t status;
    // How many requests reach the route, counting the retry.
    std::size_t calls;
  };
  // An example, the first case: the 200 with statusCode 401 comes once, so the 401 causes one
  // refresh, the retry gets the route's own 200, and the route sees two calls. In the second case
  // the 401 repeats, so the second 401 is returned after two calls. In the third case a 500 is
  // returned after a single call.
  const Case cases[] = {
      {"an effective 401 in a body counts too", Reply::json(200, {{"statusCode", 401}}), 1, 200, 2},
      {"a second 401 is the reply: no third try", Reply::json(401, {{"statusCode", 401}}), -1, 401, 2},
      {"another status is the caller's business", Reply::json(500, {{"message", "boom"}}), -1, 500, 1},
  };
  // One grant serves all the cases, and each case runs against the state the previous one left.
  store_grant();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clear_requests();
    service.behave("/notifications/read", Behaviour::answer(c.reply), c.times);
    auto reply = call();
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(service.count("/notifications/read"), c.calls);
    // Drops the case's answer so that the next case starts from the route's own handler.
    service.reset_behaviours();
  }
}

TEST_F(ApiRequestTest, FailuresAsErrors) {
  auto nobody = call();
  ASSERT_FALSE(nobody);
  EXPECT_STREQ(nobody.error().code, "signed_out");
  EXPECT_EQ(nobody.error().message, kSignedOutMessage);
  // No grant is stored, so the call fails before any request is sent.
  EXPECT_TRUE(service.requests().empty());

  store_grant();
  // With the route's connection dropped, the call fails as "offline" instead of returning a reply.
  service.behave("/notifications/read", Behaviour::drop());
  auto offline = call();
  ASSERT_FALSE(offline);
  EXPECT_STREQ(offline.error().code, "offline");

  // The forced refresh is refused: signed out before the error comes back.
  service.behave("/notifications/read", Behaviour::answer(Reply::json(401, json::object())));
  service.behave("/user/oauth/refresh", Behaviour::answer(Reply::json(400, json::object())));
  // Clears the time of the last refresh so that the forced refresh really asks the service,
  // instead of reusing a token refreshed moments ago.
  auth->tokens.lock()->last_refresh.reset();
  auto refused = call();
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.error().code, "signed_out");
  // A refused refresh also removes the stored refresh token.
  EXPECT_EQ(entry(kEntryRefresh), std::nullopt);
}

TEST_F(ApiRequestTest, TheBaseUrlKeepsItsOwnPath) {
  store_grant();
  // Takes an access token while the base URL is still the service's root, so that the call below
  // is expected to need no refresh.
  ASSERT_TRUE(run(auth_ensure_access_token(app, kTokenMarginMs)).value());
  service.route("/gateway/notifications/read",
                [](const fake::Request&) { return Reply::json(200, json::object()); });
  // The base URL now has a path, and the request's path must be appended to it:
  // /gateway/notifications/read.
  config->config.write()->api_base_url = service.http_url() + "/gateway";
  ASSERT_TRUE(call());
  EXPECT_EQ(service.count("/gateway/notifications/read"), 1u);
}

TEST_F(ApiRequestTest, NoSecretReachesALogLine) {
  log::Capture capture;
  std::string refresh = store_grant();
  ASSERT_TRUE(call());
  service.accounts().expire_access_tokens();
  advance(std::chrono::seconds(6));
  ASSERT_TRUE(call());
  // Dropping every route makes the third call fail, so its failure path is logged as well.
  service.behave("*", Behaviour::drop());
  EXPECT_FALSE(call());
  // The secrets are the refresh token from sign-in and the one stored now, after the refresh.
  std::vector<std::string> secrets = {refresh, entry(kEntryRefresh).value()};
  for (const auto& r : service.requests()) {
    // The value of the authorization header, past its first six characters, also counts as a
    // secret.
    if (auto header = r.header("authorization")) secrets.push_back(header->substr(6));
    if (auto header = r.header("x-quorvel-signed-header")) secrets.push_back(*header);
  }
  // Every captured record is checked against every secret.
  for (const auto& record : capture.records())
    for (const auto& secret : secrets)
      EXPECT_THAT(record.message, ::testing::Not(::testing::HasSubstr(secret)));
}

}  // namespace
}  // namespace quorvel::testing
