/*
 * Tests the keyring layer, which stores secrets in the platform credential store under names
 * derived from the API host. It runs through a CredentialScope over an emulated store. The tests
 * check entry naming and format, the secret size limit in UTF-16 units, the accepted spellings of
 * SecureKey names, host changes, and how store failures are reported and logged.
 */
#include "src/auth/keyring.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/emulated/emulated_credentials.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using platform::PlatformError;
using platform::PlatformErrorCode;

// The log target under which keyring errors are expected as warnings.
constexpr std::string_view kError = "quorvel_desktop_lib::error";

class KeyringTest : public ::testing::Test {
 protected:
  static config::RuntimeConfig config_for(std::string api) {
    config::RuntimeConfig config;
    config.api_base_url = std::move(api);
    return config;
  }
  // Changes the base URL in place; later calls through scope_ use the new host.
  void set_api(std::string api) { config_.config.write()->api_base_url = std::move(api); }

  // scope_ is built from config_ and store_, so those two must stay declared before it.
  ConfigState config_{config_for("https://api.example.com"), prefs::DesktopPrefs{}, "prefs.json"};
  platform::emulated::EmulatedCredentials store_;
  CredentialScope scope_{config_, store_};
};

TEST_F(KeyringTest, EntriesAreNamedAfterTheApiHost) {
  // The host is lowercased and the port, path and query are dropped, while an IPv6 literal keeps
  // its brackets. Text with no usable host falls back to "api.quorvel.com".
  const std::pair<const char*, const char*> hosts[] = {
      {"https://api.example.com", "api.example.com"},
      {"https://API.Example.com:8443/base/path?q=1", "api.example.com"},
      {"http://127.0.0.1:4000", "127.0.0.1"},
      {"https://[::1]:4000", "[::1]"},
      {"not a url", "api.quorvel.com"},
      {"", "api.quorvel.com"},
      {"file:///C:/quorvel", "api.quorvel.com"},
      {"mailto:ops@example.com", "api.quorvel.com"},
  };
  for (const auto& [url, host] : hosts) EXPECT_EQ(api_host_of(url), host) << url;

  ASSERT_TRUE(credential_set(scope_, "refresh", "rt-1"));
  // The target name is "<host>/<entry>.quorvel-desktop", and the user name is the same without the
  // suffix.
  auto stored = store_.read("api.example.com/refresh.quorvel-desktop");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->user_name, "api.example.com/refresh");
  EXPECT_EQ(stored->persistence, platform::CredentialPersistence::enterprise);
  EXPECT_EQ(stored->target_alias, "");
  // The secret is stored as UTF-16LE, so "rt-1" becomes 8 bytes, each character followed by a zero
  // byte.
  EXPECT_EQ(std::string(stored->secret.begin(), stored->secret.end()), std::string("r\0t\0-\0001\0", 8));
  EXPECT_EQ(credential_get(scope_, "refresh").value(), "rt-1");
}

TEST_F(KeyringTest, MissingEntriesAreNoError) {
  log::Capture capture;
  // Reading or deleting an absent entry gives JSON null and writes no log record.
  EXPECT_EQ(secure_get(scope_, SecureKey::CacheKey), json());
  EXPECT_EQ(secure_delete(scope_, SecureKey::CacheKey), json());
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(KeyringTest, SecretsUpToTheStoresLimitInUtf16Units) {
  // The limit is 1280 UTF-16 units: 1280 ASCII characters, or 640 four-byte emoji at two units
  // each.
  EXPECT_EQ(secure_set(scope_, SecureKey::SessionToken, std::string(1280, 'a')), json());
  EXPECT_EQ(secure_get(scope_, SecureKey::SessionToken), json(std::string(1280, 'a')));

  std::string emoji;  // two UTF-16 units each
  for (int i = 0; i < 640; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(secure_set(scope_, SecureKey::CacheKey, emoji), json());
  EXPECT_EQ(secure_get(scope_, SecureKey::CacheKey), json(emoji));

  log::Capture capture;
  // One unit over the limit, either way, is refused with a keyring error.
  for (const std::string& over : {std::string(1281, 'b'), emoji + "b"}) {
    auto refused = secure_set(scope_, SecureKey::SessionToken, over);
    ASSERT_FALSE(refused);
    EXPECT_STREQ(refused.error().code, "keyring");
    EXPECT_EQ(refused.error().message, "Quorvel couldn't use your system's secure storage. Try again.");
  }
  EXPECT_EQ(secure_get(scope_, SecureKey::SessionToken), json(std::string(1280, 'a')))
      << "nothing was written";
  // Each refusal logs one warning under the keyring target.
  ASSERT_EQ(capture.messages(log::Level::warn, kError).size(), 2u);
  EXPECT_TRUE(capture.messages(log::Level::warn, kError)[0].starts_with("keyring error: "));
}

TEST_F(KeyringTest, KeysInTheirThreeForms) {
  // PascalCase, camelCase and kebab-case spellings are accepted; snake case, all capitals and
  // empty text are not.
  const std::pair<const char*, std::optional<SecureKey>> forms[] = {
      {"SessionToken", SecureKey::SessionToken},
      {"sessionToken", SecureKey::SessionToken},
      {"session-token", SecureKey::SessionToken},
      {"CacheKey", SecureKey::CacheKey},
      {"cacheKey", SecureKey::CacheKey},
      {"cache-key", SecureKey::CacheKey},
      {"LastCompanyId", SecureKey::LastCompanyId},
      {"lastCompanyId", SecureKey::LastCompanyId},
      {"last-company-id", SecureKey::LastCompanyId},
      {"cache_key", std::nullopt},
      {"CACHEKEY", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, key] : forms) {
    EXPECT_EQ(secure_key_parse(text), key) << text;
    // The JSON form accepts exactly the same strings, and a JSON number is refused.
    EXPECT_EQ(secure_key_from_json(json(text)).has_value(), key.has_value()) << text;
  }
  EXPECT_FALSE(secure_key_from_json(json(3)));
  EXPECT_EQ(secure_key_entry(SecureKey::SessionToken), "session-token");
  EXPECT_EQ(secure_key_entry(SecureKey::CacheKey), "cache-key");
  EXPECT_EQ(secure_key_entry(SecureKey::LastCompanyId), "last-company-id");

  // Spellings are interchangeable: a key written as "cacheKey" is read back as "cache-key".
  ASSERT_TRUE(secure_set(scope_, *secure_key_parse("cacheKey"), "v"));
  EXPECT_EQ(secure_get(scope_, *secure_key_parse("cache-key")), json("v"));
}

TEST_F(KeyringTest, EntriesOfAFormerHostAreLeftAlone) {
  ASSERT_TRUE(secure_set(scope_, SecureKey::LastCompanyId, "c-2"));
  set_api("https://eu.example.com");
  // Lookups follow the new host, so the old entry is neither found nor deleted.
  EXPECT_EQ(secure_get(scope_, SecureKey::LastCompanyId), json());
  secure_delete(scope_, SecureKey::LastCompanyId);
  EXPECT_TRUE(store_.read("api.example.com/last-company-id.quorvel-desktop")) << "not removed either";
}

TEST_F(KeyringTest, StoreFailuresAreKeyringErrors) {
  log::Capture capture;
  // An injected read failure becomes a "keyring" error, logged with the platform code and message.
  store_.failures().fail("credentials.read", PlatformError{PlatformErrorCode::access_denied, "no access"});
  auto read = secure_get(scope_, SecureKey::CacheKey);
  ASSERT_FALSE(read);
  EXPECT_STREQ(read.error().code, "keyring");
  EXPECT_TRUE(capture.contains(log::Level::warn, kError, "keyring error: access_denied: no access"));
  store_.failures().clear_all();

  // A secret that is not UTF-16 text.
  platform::GenericCredential odd;
  odd.target_name = "api.example.com/cache-key.quorvel-desktop";
  // The second little-endian unit is 0xD800, an unpaired surrogate; the next case, a single byte,
  // is an odd length. Both make the read fail.
  odd.secret = {0x61, 0x00, 0x00, 0xD8};
  ASSERT_TRUE(store_.write(odd));
  EXPECT_FALSE(credential_get(scope_, "cache-key"));
  odd.secret = {0x61};
  ASSERT_TRUE(store_.write(odd));
  EXPECT_FALSE(credential_get(scope_, "cache-key"));

  // A failed removal still returns null to the caller and is only logged, under the auth target.
  store_.failures().fail("credentials.remove", PlatformError{PlatformErrorCode::failed, "busy"});
  EXPECT_EQ(secure_delete(scope_, SecureKey::CacheKey), json());
  EXPECT_TRUE(capture.contains(log::Level::warn, "quorvel_desktop_lib::auth",
                               "couldn't delete keyring entry cache-key: failed: busy"));
}

}  // namespace
}  // namespace quorvel
