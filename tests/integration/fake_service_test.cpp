// The fake service's account operations, played the way the program plays them: sign-in through the browser
// page, code exchange with the verifier, refresh with rotation, company switch and revocation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/url.hpp"
#include "fake_service/accounts.hpp"
#include "fake_service/fake_service.hpp"
#include "src/http.hpp"

namespace quorvel {
namespace {

using nlohmann::json;

class FakeAccountsTest : public ::testing::Test {
 protected:
  JsonReply post(std::string_view path, const json& body, AuthMode auth = AuthMode::none()) {
    // A transport failure fails the test, and the caller then gets an empty reply instead of an
    // exception.
    auto reply = http_post_json_blocking(client, service.http_url() + std::string(path), body, auth);
    EXPECT_TRUE(reply) << reply.error();
    return reply.value_or(JsonReply{});
  }
  // value() throws if the token cannot be fetched, which ends the test.
  std::string signed_token() { return http_fetch_signed_token_blocking(client, service.http_url()).value(); }

  // The browser's visit of the sign-in page; answers the query of the redirect back.
  std::map<std::string, std::string> visit_sign_in(const std::string& redirect,
                                                   const std::string& challenge) {
    // The state contains a space, so the round trip through the query encoding is checked when it
    // comes back.
    std::vector<base::QueryPair> query = {
        {"client_id", "client-1"},     {"redirect_uri", redirect},        {"state", "state 1"},
        {"code_challenge", challenge}, {"code_challenge_method", "S256"}, {"device_name", "Ada's PC"}};
    HttpRequest request;
    request.url = service.http_url() + "/user/native-login?" + base::form_join(query);
    auto page = client.perform(request);
    EXPECT_TRUE(page) << page.error();
    // The page answers with a redirect to the given address. The code or the error comes back in
    // the redirect's query, parsed from just after the '?'.
    EXPECT_EQ(page->status, 302);
    std::string location = page->header("location").value_or("");
    EXPECT_THAT(location, ::testing::StartsWith(redirect + "?"));
    return base::form_map(location.substr(location.find('?') + 1));
  }

  fake::FakeService service;
  HttpClient client{http_api_client_settings()};
};

TEST_F(FakeAccountsTest, SignInRefreshSwitchAndRevoke) {
  // The challenge is the base64url form of the SHA-256 of the verifier. The first exchange sends a
  // different 86-character verifier, so it must be refused.
  const std::string verifier(86, 'v');
  const std::string challenge = base::base64url_encode(base::sha256(verifier));
  const std::string redirect = "http://127.0.0.1:9/callback";
  json exchange = {{"clientId", "client-1"},
                   {"code", visit_sign_in(redirect, challenge)["code"]},
                   {"codeVerifier", std::string(86, 'w')},
                   {"device", {{"deviceName", "Ada's PC"}}},
                   {"redirectUri", redirect}};
  EXPECT_EQ(post("/user/oauth/code", exchange, AuthMode::signed_header(signed_token())).status, 400)
      << "the verifier must match the challenge";

  // A fresh visit yields a new code for the correct exchange.
  auto back = visit_sign_in(redirect, challenge);
  EXPECT_EQ(back["state"], "state 1");
  ASSERT_TRUE(back.contains("code"));
  exchange["code"] = back["code"];
  exchange["codeVerifier"] = verifier;
  // Without the signed header the exchange is refused with 401. The same code then succeeds once
  // the header is sent.
  EXPECT_EQ(post("/user/oauth/code", exchange).status, 401) << "the signed header is required";
  JsonReply tokens = post("/user/oauth/code", exchange, AuthMode::signed_header(signed_token()));
  ASSERT_EQ(tokens.status, 200) << tokens.body.dump();
  EXPECT_EQ(tokens.body["user"], json({{"email", "ada@example.com"}, {"id", "u-1"}}));
  EXPECT_EQ(tokens.body["company"], json({{"id", "c-1"}, {"name", "Acme"}}));
  EXPECT_EQ(tokens.body["expiresIn"], 3600);
  EXPECT_EQ(post("/user/oauth/code", exchange, AuthMode::signed_header(signed_token())).status, 400)
      << "a code is good once";
  EXPECT_EQ(service.accounts().devices(), std::vector<json>{json({{"deviceName", "Ada's PC"}})});

  std::string refresh = tokens.body["refreshToken"];
  // Refreshing rotates the token: the old refresh token becomes invalid, and using it again
  // answers 400.
  JsonReply refreshed = post("/user/oauth/refresh", {{"clientId", "client-1"}, {"refreshToken", refresh}},
                             AuthMode::signed_header(signed_token()));
  ASSERT_EQ(refreshed.status, 200);
  std::string rotated = refreshed.body["refreshToken"];
  EXPECT_NE(rotated, refresh);
  EXPECT_FALSE(service.accounts().refresh_token_valid(refresh));
  EXPECT_EQ(post("/user/oauth/refresh", {{"refreshToken", refresh}}, AuthMode::signed_header(signed_token()))
                .status,
            400);

  std::string access = refreshed.body["accessToken"];
  json to_globex = {{"clientId", "client-1"}, {"companyId", "c-2"}, {"refreshToken", rotated}};
  // Switching company needs the OAuth access token; with no authorisation the service answers 401.
  EXPECT_EQ(post("/user/oauth/tenant", to_globex).status, 401);
  JsonReply switched = post("/user/oauth/tenant", to_globex, AuthMode::oauth(access));
  ASSERT_EQ(switched.status, 200);
  EXPECT_EQ(switched.body["company"]["name"], "Globex");
  // A switch to company "c-9" is refused with 403 even with the newest tokens.
  to_globex["companyId"] = "c-9";
  to_globex["refreshToken"] = switched.body["refreshToken"];
  EXPECT_EQ(post("/user/oauth/tenant", to_globex,
                 AuthMode::oauth(switched.body["accessToken"].get_ref<const std::string&>()))
                .status,
            403);

  std::string last_refresh = switched.body["refreshToken"];
  // Revoking the last refresh token also makes its access token invalid.
  EXPECT_EQ(
      post("/user/oauth/revoke", {{"refreshToken", last_refresh}}, AuthMode::signed_header(signed_token()))
          .status,
      200);
  EXPECT_FALSE(service.accounts().refresh_token_valid(last_refresh));
  EXPECT_FALSE(service.accounts().access_token_valid(switched.body["accessToken"].get<std::string>()));
}

TEST_F(FakeAccountsTest, TheSignInPageCanRefuse) {
  // With a login error set, the redirect carries the error and the state but no code.
  service.accounts().set_login_error("access_denied");
  auto back = visit_sign_in("quorvel://auth/callback", "challenge");
  EXPECT_EQ(back["error"], "access_denied");
  EXPECT_EQ(back["state"], "state 1");
  EXPECT_FALSE(back.contains("code"));
}

TEST_F(FakeAccountsTest, BehavioursApplyForTheGivenNumberOfRequests) {
  // The 503 answer applies to the next two requests only; the third gets the normal 200.
  service.behave("/user/sign", fake::Behaviour::answer(fake::Reply::json(503, json::object())), 2);
  EXPECT_EQ(post("/user/sign", json::object()).status, 503);
  EXPECT_EQ(post("/user/sign", json::object()).status, 503);
  EXPECT_EQ(post("/user/sign", json::object()).status, 200);
  EXPECT_EQ(post("/nowhere", json::object()).status, 404);
  // All three requests to the path are counted, including the two given the injected answer. The
  // unknown path's 404 makes four requests in all.
  EXPECT_EQ(service.count("/user/sign"), 3u);
  EXPECT_EQ(service.requests().size(), 4u);
}

}  // namespace
}  // namespace quorvel
