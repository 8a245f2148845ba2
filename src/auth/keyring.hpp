#pragma once

// The program's secrets in the system's credential store: one generic credential per named entry, service
// "quorvel-desktop", user name "{api host}/{entry}", target name "{user name}.quorvel-desktop", the text as
// UTF-16 little-endian. Entries are qualified by the API host of the current configuration, worked out afresh
// on every call: after a server change the entries of the former host are neither read nor removed.
//
// All operations are blocking calls into the store; any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/error.hpp"

namespace quorvel {

struct ConfigState;
namespace platform {
class CredentialStore;
}

inline constexpr std::string_view kCredentialService = "quorvel-desktop";

// The entries.
inline constexpr std::string_view kEntryRefresh = "refresh";
inline constexpr std::string_view kEntrySession = "session";
inline constexpr std::string_view kEntrySessionToken = "session-token";
inline constexpr std::string_view kEntryCacheKey = "cache-key";
inline constexpr std::string_view kEntryLastCompanyId = "last-company-id";

// Anything the store reports other than a missing entry. The description is for log lines only; it never
// holds a secret.
struct CredentialError {
  std::string description;
  friend bool operator==(const CredentialError&, const CredentialError&) = default;
};

// Where the entries live: the configuration names the host, the store keeps the secrets.
struct CredentialScope {
  ConfigState& config;
  platform::CredentialStore& store;
};

struct CredentialEntry {
  std::string user_name;    // "{host}/{name}"
  std::string target_name;  // "{user name}.quorvel-desktop"
};

// The host of a base URL as the URL parser prints it; the built-in API host when it has none.
std::string api_host_of(std::string_view api_base_url);
// The host of the configuration's apiBaseUrl (same rule).
std::string api_host(ConfigState& config);

// The entry of that name under the current API host; an error when a name is over the store's limits.
std::expected<CredentialEntry, CredentialError> credential_entry(ConfigState& config, std::string_view name);
// The stored text; nothing when the entry does not exist.
std::expected<std::optional<std::string>, CredentialError> credential_get(const CredentialScope& scope,
                                                                          std::string_view name);
// Creates or overwrites the entry. A text over 1280 UTF-16 units is refused, nothing written.
std::expected<void, CredentialError> credential_set(const CredentialScope& scope, std::string_view name,
                                                    std::string_view text);
// Removes the entry; a missing one is no failure, and any other failure is only logged.
void credential_delete(const CredentialScope& scope, std::string_view name);

// The key argument of the web UI's secure-storage commands.
enum class SecureKey { SessionToken, CacheKey, LastCompanyId };

// "SessionToken", "sessionToken" or "session-token", and likewise for the other two; nothing otherwise.
std::optional<SecureKey> secure_key_parse(std::string_view text);
// The command argument: a JSON string of an accepted form; otherwise the argument error's text.
std::expected<SecureKey, std::string> secure_key_from_json(const nlohmann::json& value);
std::string_view secure_key_entry(SecureKey key);

// The commands' bodies (main thread, synchronous). secure_get answers the text or null; secure_set and
// secure_delete answer null.
std::expected<nlohmann::json, CommandError> secure_get(const CredentialScope& scope, SecureKey key);
std::expected<nlohmann::json, CommandError> secure_set(const CredentialScope& scope, SecureKey key,
                                                       std::string_view value);
nlohmann::json secure_delete(const CredentialScope& scope, SecureKey key);

}  // namespace quorvel
