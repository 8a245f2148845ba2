/*
 * Maps named secrets onto generic credentials in the system store and back. credential_entry
 * builds the user and target names from the current API host and checks them against the store's
 * length limits. credential_get and credential_set both go through it, converting text to and from
 * UTF-16 little-endian, and credential_delete accepts a missing entry. The SecureKey functions
 * turn the web UI's key argument into one of three entry names and wrap the credential calls as
 * commands that answer JSON, turning store errors into keyring command errors.
 */
#include "src/auth/keyring.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "build_settings.hpp"
#include "platform/credentials.hpp"
#include "src/auth/session.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel {
namespace {

constexpr std::string_view kComment = "quorvel-desktop credential store 1";
// The store's limit is in bytes and each UTF-16 unit takes two, so the unit limit is half of it.
constexpr std::size_t kMaxSecretUnits = platform::kCredentialMaxSecretBytes / 2;

CredentialError store_error(const platform::PlatformError& error) {
  return CredentialError{platform::describe(error)};
}

CredentialError too_long(std::string_view attribute, std::size_t limit) {
  return CredentialError{
      fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit)};
}

// The stored secret as text: UTF-16 little-endian with whole code units and no unpaired surrogate.
std::optional<std::string> secret_text(const std::vector<uint8_t>& secret) {
  // An odd byte count can't be made of whole 16-bit units, so it is refused rather than cut short.
  if (secret.size() % 2 != 0) return std::nullopt;
  std::u16string units = base::utf16le_units(secret);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t unit = units[i];
    // A high surrogate must be followed directly by a low one, and the extra increment consumes
    // the pair together. For example, D83D DE00 passes, while D83D followed by 0041, or D83D at
    // the very end, is refused.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return base::utf16_to_utf8_lossy(units);
}

}  // namespace

std::string api_host_of(std::string_view api_base_url) {
  auto url = base::Url::parse(api_base_url);
  // A URL that doesn't parse, or one that has no host or an empty host, falls back to the built-in
  // host.
  if (url && url->has_host() && !url->host().empty()) return url->host();
  return build::kApiHost;
}

std::string api_host(ConfigState& config) {
  return api_host_of(config_snapshot(config).api_base_url);
}

std::expected<CredentialEntry, CredentialError> credential_entry(ConfigState& config, std::string_view name) {
  CredentialEntry entry;
  // With host api.example.test and name "refresh", the user name becomes
  // "api.example.test/refresh". The target is that user name, a dot, and the service name.
  entry.user_name = fmt::format("{}/{}", api_host(config), name);
  entry.target_name = fmt::format("{}.{}", entry.user_name, kCredentialService);
  // Limits are counted in UTF-16 units, not UTF-8 bytes, so a name with non-ASCII characters is
  // measured the way the store counts it.
  if (base::utf8_to_utf16(entry.user_name).size() > platform::kCredentialMaxUserNameLength)
    return std::unexpected(too_long("username", platform::kCredentialMaxUserNameLength));
  if (base::utf8_to_utf16(entry.target_name).size() > platform::kCredentialMaxTargetNameLength)
    return std::unexpected(too_long("target", platform::kCredentialMaxTargetNameLength));
  return entry;
}

std::expected<std::optional<std::string>, CredentialError> credential_get(const CredentialScope& scope,
                                                                          std::string_view name) {
  auto entry = credential_entry(scope.config, name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto stored = scope.store.read(entry->target_name);
  if (!stored) {
    // A missing entry is an ordinary answer (an empty optional), not an error. Any other store
    // failure becomes a CredentialError.
    if (stored.error().code == platform::PlatformErrorCode::not_found) return std::optional<std::string>();
    return std::unexpected(store_error(stored.error()));
  }
  auto text = secret_text(stored->secret);
  // A secret of odd length or with an unpaired surrogate is reported as an error rather than
  // returned in part.
  if (!text) return std::unexpected(CredentialError{"the stored secret isn't valid UTF-16 text"});
  return std::optional<std::string>(std::move(*text));
}

std::expected<void, CredentialError> credential_set(const CredentialScope& scope, std::string_view name,
                                                    std::string_view text) {
  auto entry = credential_entry(scope.config, name);
  if (!entry) return std::unexpected(std::move(entry.error()));
  std::u16string units = base::utf8_to_utf16(text);
  // This check runs before anything is written, so an overlong text leaves any existing entry
  // untouched.
  if (units.size() > kMaxSecretUnits) return std::unexpected(too_long("password", kMaxSecretUnits));
  auto bytes = base::utf16le_bytes(units);
  platform::GenericCredential credential;
  credential.target_name = entry->target_name;
  credential.user_name = entry->user_name;
  credential.secret.assign(bytes.begin(), bytes.end());
  credential.comment = std::string(kComment);
  credential.persistence = platform::CredentialPersistence::enterprise;
  auto written = scope.store.write(credential);
  if (!written) return std::unexpected(store_error(written.error()));
  return {};
}

void credential_delete(const CredentialScope& scope, std::string_view name) {
  auto entry = credential_entry(scope.config, name);
  if (!entry) return;
  auto removed = scope.store.remove(entry->target_name);
  // Not-found counts as success. Any other failure only reaches the log, and the entry may then
  // still be in the store.
  if (!removed && removed.error().code != platform::PlatformErrorCode::not_found)
    log::warn(kAuthLogTarget, "couldn't delete keyring entry {}: {}", name,
              platform::describe(removed.error()));
}

std::optional<SecureKey> secure_key_parse(std::string_view text) {
  // Each key accepts three exact spellings; for example, "SESSIONTOKEN" or " cacheKey" give
  // nothing.
  if (text == "SessionToken" || text == "sessionToken" || text == "session-token")
    return SecureKey::SessionToken;
  if (text == "CacheKey" || text == "cacheKey" || text == "cache-key") return SecureKey::CacheKey;
  if (text == "LastCompanyId" || text == "lastCompanyId" || text == "last-company-id")
    return SecureKey::LastCompanyId;
  return std::nullopt;
}

std::expected<SecureKey, std::string> secure_key_from_json(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(std::string("invalid type: expected a SecureKey string"));
  const auto& text = value.get_ref<const std::string&>();
  if (auto key = secure_key_parse(text)) return *key;
  // The rejected text is echoed in the argument error so the caller sees which value was refused.
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of `SessionToken`, `CacheKey`, `LastCompanyId`", text));
}

std::string_view secure_key_entry(SecureKey key) {
  switch (key) {
    case SecureKey::SessionToken:
      return kEntrySessionToken;
    case SecureKey::CacheKey:
      return kEntryCacheKey;
    case SecureKey::LastCompanyId:
      return kEntryLastCompanyId;
  }
  // This line is reached only for a value outside the three enumerators, since the switch returns
  // for each named one.
  return kEntrySessionToken;
}

std::expected<nlohmann::json, CommandError> secure_get(const CredentialScope& scope, SecureKey key) {
  auto stored = credential_get(scope, secure_key_entry(key));
  if (!stored) return std::unexpected(command_error_from_keyring(stored.error().description));
  // An absent entry answers JSON null, while a present entry, even an empty one, answers a string.
  return *stored ? nlohmann::json(**stored) : nlohmann::json();
}

std::expected<nlohmann::json, CommandError> secure_set(const CredentialScope& scope, SecureKey key,
                                                       std::string_view value) {
  auto written = credential_set(scope, secure_key_entry(key), value);
  if (!written) return std::unexpected(command_error_from_keyring(written.error().description));
  return nlohmann::json();
}

// Delete failures other than a missing entry only reach the log, so this command never reports an
// error.
nlohmann::json secure_delete(const CredentialScope& scope, SecureKey key) {
  credential_delete(scope, secure_key_entry(key));
  return nlohmann::json();
}

}  // namespace quorvel
