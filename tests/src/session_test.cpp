/*
 * Tests how session info is written to and read from JSON, and how a token reply is checked.
 * Writing emits all six keys in field order, with null for absent options. Reading accepts an
 * object in any key order, or an array of exactly six elements; optional keys may be missing or
 * null, and unknown keys are skipped. The token reply's expiry is derived from the test clock and
 * must be rejected unless the lifetime is a positive integer.
 */
#include "src/auth/session.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "base/clock.hpp"

namespace quorvel {
namespace {

using nlohmann::json;

TEST(SessionInfo, WritesAllSixKeysInFieldOrder) {
  // The last two fields are the optional grant id and access-token expiry; unset, they are written
  // as null.
  SessionInfo session{"u-1", "ada@example.com", "c-1", "Acme", std::nullopt, std::nullopt};
  EXPECT_EQ(session_info_to_json(session).dump(),
            R"({"userId":"u-1","email":"ada@example.com","companyId":"c-1","companyName":"Acme",)"
            R"("grantId":null,"accessTokenExpiresAt":null})");
  session.grant_id = "g-7";
  // A negative expiry is stored and read back unchanged, so the reader does not check its range.
  session.access_token_expires_at = -5;
  auto read = session_info_parse(session_info_to_json(session).dump());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, session);
}

TEST(SessionInfo, ReadsTheStoredForms) {
  SessionInfo full{"u-1", "a@x", "c-1", "Acme", "g-1", 1767225600000};
  SessionInfo bare{"u-1", "a@x", "c-1", "Acme", std::nullopt, std::nullopt};
  struct Case {
    const char* text;
    std::optional<SessionInfo> expected;
    const char* error;
  };
  // Duplicate unknown keys are tolerated while a duplicate known key fails. Wrong types, a
  // fraction, and a value one past the int64 maximum all fail, as do a bare string and empty text.
  const Case cases[] = {
      {R"({"userId":"u-1","email":"a@x","companyId":"c-1","companyName":"Acme","grantId":"g-1",)"
       R"("accessTokenExpiresAt":1767225600000,"extra":[1,{"x":2}]})",
       full, ""},
      {R"({"companyName":"Acme","companyId":"c-1","email":"a@x","userId":"u-1"})", bare, ""},
      {R"({"userId":"u-1","email":"a@x","companyId":"c-1","companyName":"Acme","grantId":null,)"
       R"("accessTokenExpiresAt":null})",
       bare, ""},
      {R"(["u-1","a@x","c-1","Acme","g-1",1767225600000])", full, ""},
      {R"(["u-1","a@x","c-1","Acme",null,null])", bare, ""},
      {R"({"userId":"u-1","companyId":"c-1","companyName":"Acme"})", std::nullopt, "missing field `email`"},
      {R"({"userId":"u-1","userId":"u-2","email":"a@x","companyId":"c-1","companyName":"Acme"})",
       std::nullopt, "duplicate field `userId`"},
      {R"({"userId":"u-1","email":"a@x","companyId":"c-1","companyName":"Acme","extra":1,"extra":2})", bare,
       ""},
      {R"(["u-1","a@x","c-1","Acme"])", std::nullopt,
       "invalid length 4, expected struct SessionInfo with 6 elements"},
      {R"({"userId":17,"email":"a@x","companyId":"c-1","companyName":"Acme"})", std::nullopt, nullptr},
      {R"({"userId":"u-1","email":"a@x","companyId":"c-1","companyName":"Acme","accessTokenExpiresAt":1.5})",
       std::nullopt, nullptr},
      {R"({"userId":"u-1","email":"a@x","companyId":"c-1","companyName":"Acme",)"
       R"("accessTokenExpiresAt":9223372036854775808})",
       std::nullopt, nullptr},
      {"\"session\"", std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
  };
  // A null error means the case does not check the message; describe() gives the full reason when
  // a case that should read fails.
  for (const Case& c : cases) {
    auto read = session_info_parse(c.text);
    if (c.expected) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().describe();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      if (c.error) {
        EXPECT_EQ(read.error().message, c.error) << c.text;
      }
    }
  }
}

// Expiry is now plus expiresIn seconds in milliseconds: with the clock at 1,000,000 ms, 3600 gives
// 4,600,000. Results past the int64 maximum clamp to it, as both kMax cases show. The reply is
// rejected for a zero, negative, fractional, string or out-of-range lifetime, for a missing or
// non-string token, and for a reply that is not an object.
TEST(TokenReply, AcceptsOnlyAStringTokenWithAPositiveLifetime) {
  base::ManualClock clock(1'000'000);
  base::ScopedClock scoped(clock);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    json reply;
    std::optional<AccessToken> expected;
  };
  const Case cases[] = {
      {{{"accessToken", "at-1"}, {"expiresIn", 3600}}, AccessToken{"at-1", 1'000'000 + 3'600'000}},
      {{{"accessToken", ""}, {"expiresIn", 1}}, AccessToken{"", 1'001'000}},
      {{{"accessToken", "at"}, {"expiresIn", kMax}}, AccessToken{"at", kMax}},
      {{{"accessToken", "at"}, {"expiresIn", kMax / 1000}}, AccessToken{"at", kMax}},
      {{{"accessToken", "at"}, {"expiresIn", 0}}, std::nullopt},
      {{{"accessToken", "at"}, {"expiresIn", -60}}, std::nullopt},
      {{{"accessToken", "at"}, {"expiresIn", 60.0}}, std::nullopt},
      {{{"accessToken", "at"}, {"expiresIn", "60"}}, std::nullopt},
      {{{"accessToken", "at"}, {"expiresIn", uint64_t(kMax) + 1}}, std::nullopt},
      {{{"accessToken", "at"}}, std::nullopt},
      {{{"accessToken", 5}, {"expiresIn", 60}}, std::nullopt},
      {{{"expiresIn", 60}}, std::nullopt},
      {json::array({"at", 60}), std::nullopt},
      {json(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(auth_parse_token_reply(c.reply), c.expected) << c.reply.dump();
}

}  // namespace
}  // namespace quorvel
