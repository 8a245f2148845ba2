// The secure-storage commands: their key argument and what the credential store answers.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "src/support/dispatch_fixture.hpp"

namespace quorvel::commands::testing {
namespace {

// Tests that the secure-storage commands map three spellings of each allowed key name onto one
// credential entry. They also check that other keys and non-string values are argument errors, and
// that credential-store failures become a fixed "keyring" reply. Each test sends commands through
// the dispatch fixture and inspects the emulated system's credential store. That store's
// failures() hook makes a named operation, such as credentials.read or credentials.write, fail on
// the next call.
class Secure : public DispatchFixture {};

TEST_F(Secure, TheThreeSpellingsOfAKeyNameOneEntry) {
  start();
  // Each row is the PascalCase, camelCase and kebab-case form of one key.
  const std::vector<std::array<const char*, 3>> spellings = {
      {"SessionToken", "sessionToken", "session-token"},
      {"CacheKey", "cacheKey", "cache-key"},
      {"LastCompanyId", "lastCompanyId", "last-company-id"},
  };
  for (const auto& names : spellings) {
    // Never written: null, not an error.
    EXPECT_EQ(answer("secure_get", framework::Json{{"key", names[0]}}.dump()), "null") << names[0];
    // The write uses the second spelling and stores the third as the value, so every read below
    // must return that same text.
    EXPECT_EQ(answer("secure_set", framework::Json{{"key", names[1]}, {"value", names[2]}}.dump()), "null");
    for (const char* name : names)
      EXPECT_EQ(answer("secure_get", framework::Json{{"key", name}}.dump()), framework::Json(names[2]).dump())
          << name;
  }
  // Three keys written through nine spellings leave three target names, one per key.
  EXPECT_EQ(system->credentials().target_names().size(), 3u);
  // Deleting by the kebab spelling removes the entry that the PascalCase read used to find.
  EXPECT_EQ(answer("secure_delete", R"({"key":"cache-key"})"), "null");
  EXPECT_EQ(answer("secure_get", R"({"key":"CacheKey"})"), "null");
  // Deleting what is not there is no failure.
  EXPECT_EQ(answer("secure_delete", R"({"key":"cacheKey"})"), "null");
}

TEST_F(Secure, OtherKeysAndValuesAreArgumentErrors) {
  start();
  // Upper snake case, unknown names, the bare prefix "session", a number and a missing key are all
  // refused.
  for (const char* args : {R"({"key":"SESSION_TOKEN"})", R"({"key":"refresh"})", R"({"key":"session"})",
                           R"({"key":7})", R"({})"}) {
    auto reply = call("secure_get", args);
    EXPECT_FALSE(reply->ok());
    // Only the prefix is compared, because the reason after it differs from case to case.
    EXPECT_TRUE(reply->json().starts_with(R"("invalid args `key` for command `secure_get`: )"))
        << reply->json();
  }
  EXPECT_EQ(
      answer("secure_set", R"({"key":"cacheKey"})"),
      R"("invalid args `value` for command `secure_set`: command secure_set missing required key value")");
  EXPECT_EQ(answer("secure_set", R"({"key":"cache-key","value":null})"),
            R"("invalid args `value` for command `secure_set`: invalid type: null, expected a string")");
  // None of the refused calls wrote anything to the store.
  EXPECT_TRUE(system->credentials().target_names().empty());
}

TEST_F(Secure, AFailingStoreIsAKeyringErrorWithTheDetailOnlyInTheLog) {
  start();
  log::Capture capture;
  // The read fails with the detail "locked vault", which must not reach the page.
  system->credentials().failures().fail("credentials.read",
                                        {platform::PlatformErrorCode::failed, "locked vault", 5});
  auto reply = call("secure_get", R"({"key":"session-token"})");
  EXPECT_FALSE(reply->ok());
  EXPECT_EQ(
      reply->json(),
      R"({"code":"keyring","message":"Quorvel couldn't use your system's secure storage. Try again."})");
  // The detail goes instead into one warning under the error log target.
  auto lines = capture.messages(log::Level::warn, "quorvel_desktop_lib::error");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("keyring error: ")) << lines[0];
  // A failing write gets the same fixed keyring reply as a failing read.
  system->credentials().failures().fail("credentials.write",
                                        {platform::PlatformErrorCode::failed, "full", 5});
  EXPECT_EQ(
      answer("secure_set", R"({"key":"session-token","value":"v"})"),
      R"({"code":"keyring","message":"Quorvel couldn't use your system's secure storage. Try again."})");
}

}  // namespace
}  // namespace quorvel::commands::testing
