/*
 * Tests the emulated credential store against length limits on a credential's fields, the
 * difference between a missing entry and an injected failure, and letter-case-insensitive targets.
 * Each limit case writes a credential built by `entry` to a fresh store and then reads it back, so
 * a rejected write is also shown to store nothing. Failures are injected through the store's
 * failures() hook under an operation name, before the call they affect.
 */
#include "platform/emulated/emulated_credentials.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace quorvel::platform::emulated {
namespace {

// Builds a credential whose secret is the UTF-16LE bytes of `secret`, with every other field
// fixed, so the cases differ only in target or secret.
GenericCredential entry(std::string target, std::u16string secret) {
  return GenericCredential{std::move(target),
                           "api.example/refresh",
                           base::utf16le_bytes(secret),
                           "",
                           "",
                           CredentialPersistence::enterprise};
}

TEST(Credentials, WindowsLimitsAreEnforcedAtTheEdge) {
  struct Case {
    const char* what;
    GenericCredential credential;
    bool accepted;
  } cases[] = {
      {"secret of 1280 UTF-16 units", entry("t.quorvel-desktop", std::u16string(1280, u'x')), true},
      {"secret of 1281 UTF-16 units", entry("t.quorvel-desktop", std::u16string(1281, u'x')), false},
      // A character outside the BMP takes two units: 640 of them fill the secret exactly.
      {"secret of 640 surrogate pairs",
       entry("t",
             [] {
               std::u16string s;
               // Each literal appends two char16_t units, so the loop ends with s.size() equal to
               // 1280, the same count accepted in the first case.
               for (int i = 0; i < 640; ++i) s += u"\U0001F600";
               return s;
             }()),
       true},
      {"empty target", entry("", u"s"), false},
      {"target of 32767 units", entry(std::string(32767, 't'), u"s"), true},
      {"target of 32768 units", entry(std::string(32768, 't'), u"s"), false},
  };
  for (const auto& c : cases) {
    // A new store per case keeps an accepted write from letting a later case's read succeed.
    EmulatedCredentials store;
    auto written = store.write(c.credential);
    EXPECT_EQ(written.has_value(), c.accepted) << c.what;
    // Only a rejected write has an error to inspect, and it must be invalid_argument.
    if (!written) {
      EXPECT_EQ(written.error().code, PlatformErrorCode::invalid_argument) << c.what;
    }
    // The read succeeds exactly when the write did, so an over-long credential is neither stored
    // whole nor stored cut to the limit.
    EXPECT_EQ(store.read(c.credential.target_name).has_value(), c.accepted) << c.what << ": nothing is cut";
  }

  // Starts from a valid credential and applies one change, so each write below tests a single
  // field.
  auto with = [](auto change) {
    GenericCredential credential = entry("t", u"s");
    change(credential);
    return credential;
  };
  EmulatedCredentials store;
  // The user name limit sits between 513 and 514 characters. The comment limit sits between 256
  // and 257.
  EXPECT_TRUE(store.write(with([](auto& c) { c.user_name = std::string(513, 'u'); })));
  EXPECT_FALSE(store.write(with([](auto& c) { c.user_name = std::string(514, 'u'); })));
  EXPECT_TRUE(store.write(with([](auto& c) { c.comment = std::string(256, 'c'); })));
  EXPECT_FALSE(store.write(with([](auto& c) { c.comment = std::string(257, 'c'); })));
  // Only the over-limit alias length is checked.
  EXPECT_FALSE(store.write(with([](auto& c) { c.target_alias = std::string(257, 'a'); })));
}

TEST(Credentials, NotFoundIsDistinctFromFailure) {
  EmulatedCredentials store;
  auto missing = store.read("api.example/session.quorvel-desktop");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, PlatformErrorCode::not_found);
  // Removing an absent target is also not_found, not a generic failure.
  EXPECT_EQ(store.remove("api.example/session.quorvel-desktop").error().code, PlatformErrorCode::not_found);

  ASSERT_TRUE(store.write(entry("api.example/session.quorvel-desktop", u"one")));
  // With the injected failure, a read of a target that does exist fails with access_denied. This
  // lets a caller tell a locked store from an absent entry.
  store.failures().fail("credentials.read", {PlatformErrorCode::access_denied, "locked", 5});
  auto failed = store.read("api.example/session.quorvel-desktop");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, PlatformErrorCode::access_denied);
}

TEST(Credentials, WritesOverwriteAndTargetsIgnoreLetterCase) {
  EmulatedCredentials store;
  ASSERT_TRUE(store.write(entry("API.example/refresh.quorvel-desktop", u"first")));
  // Differs from the first target only in letter case, so it overwrites that entry instead of
  // adding one.
  ASSERT_TRUE(store.write(entry("api.example/refresh.quorvel-desktop", u"second")));
  auto read = store.read("Api.Example/Refresh.Quorvel-Desktop");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->secret, base::utf16le_bytes(u"second"));
  // The stored name is the one given by the latest write.
  EXPECT_EQ(read->target_name, "api.example/refresh.quorvel-desktop");
  EXPECT_EQ(store.target_names().size(), 1u);

  // Removal matches targets regardless of letter case as well.
  ASSERT_TRUE(store.remove("api.example/REFRESH.quorvel-desktop"));
  EXPECT_TRUE(store.target_names().empty());
}

}  // namespace
}  // namespace quorvel::platform::emulated
