/*
 * Keeps generic credentials in a map behind a lock, keyed by name_key of the target name. Each
 * call is checked against its failure switch before the map is touched. Writes are checked against
 * the size limits, counting names in UTF-16 units and the secret in bytes. Secret bytes are zeroed
 * whenever an entry is replaced or removed, and when the whole store is destroyed.
 */
#include "platform/emulated/emulated_credentials.hpp"

#include <map>
#include <utility>

#include "base/text.hpp"
#include "platform/emulated/names.hpp"

namespace quorvel::platform::emulated {

namespace {

constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kNotFound = 1168;

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead store
// before clear.
void wipe(std::vector<std::uint8_t>& secret) {
  volatile std::uint8_t* bytes = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

// Returns the first limit broken, in the order checked, or nothing when all fit. An empty target
// name is refused too.
std::optional<PlatformError> over_limit(const GenericCredential& credential) {
  auto refuse = [](std::string what) {
    return PlatformError{PlatformErrorCode::invalid_argument, std::move(what), kInvalidParameter};
  };
  // Lengths are counted in UTF-16 code units, so a character outside the basic plane counts as 2.
  std::size_t target_length = base::utf8_to_utf16(credential.target_name).size();
  if (target_length == 0) return refuse("the target name is empty");
  if (target_length > kCredentialMaxTargetNameLength) return refuse("the target name is too long");
  if (base::utf8_to_utf16(credential.user_name).size() > kCredentialMaxUserNameLength)
    return refuse("the user name is too long");
  if (base::utf8_to_utf16(credential.comment).size() > kCredentialMaxCommentLength)
    return refuse("the comment is too long");
  if (base::utf8_to_utf16(credential.target_alias).size() > kCredentialMaxTargetAliasLength)
    return refuse("the target alias is too long");
  if (credential.secret.size() > kCredentialMaxSecretBytes) return refuse("the secret is too large");
  return std::nullopt;
}

PlatformError not_found(std::string_view target_name) {
  return PlatformError{PlatformErrorCode::not_found, "no credential for " + std::string(target_name),
                       kNotFound};
}

}  // namespace

// Copying is deleted, so the map of secrets cannot be duplicated as a whole.
struct EmulatedCredentials::Entries {
  std::map<std::u16string, GenericCredential> by_target;

  Entries() = default;
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;
  // Wipes every secret still held when the store is destroyed.
  ~Entries() {
    for (auto& [key, credential] : by_target) wipe(credential.secret);
  }
};

EmulatedCredentials::EmulatedCredentials()
    : failures_({"credentials.read", "credentials.write", "credentials.remove"}),
      entries_(std::make_unique<base::Locked<Entries>>("credentials lock")) {}

EmulatedCredentials::~EmulatedCredentials() = default;

// Checks the failure switch first, then returns a copy of the stored credential, secret included,
// taken under the lock.
std::expected<GenericCredential, PlatformError> EmulatedCredentials::read(std::string_view target_name) {
  if (auto failure = failures_.check("credentials.read", target_name)) return std::unexpected(*failure);
  auto entries = entries_->lock();
  // Lookups go through name_key, so two target names with the same key find the same entry.
  auto it = entries->by_target.find(name_key(target_name));
  if (it == entries->by_target.end()) return std::unexpected(not_found(target_name));
  return it->second;
}

std::expected<void, PlatformError> EmulatedCredentials::write(const GenericCredential& credential) {
  if (auto failure = failures_.check("credentials.write", credential.target_name))
    return std::unexpected(*failure);
  if (auto refused = over_limit(credential)) return std::unexpected(*refused);
  auto entries = entries_->lock();
  // try_emplace leaves an existing entry in place. Its old secret is wiped before the new
  // credential, target name as written this time included, is assigned over it.
  auto [it, inserted] = entries->by_target.try_emplace(name_key(credential.target_name));
  if (!inserted) wipe(it->second.secret);
  it->second = credential;
  return {};
}

std::expected<void, PlatformError> EmulatedCredentials::remove(std::string_view target_name) {
  if (auto failure = failures_.check("credentials.remove", target_name)) return std::unexpected(*failure);
  auto entries = entries_->lock();
  auto it = entries->by_target.find(name_key(target_name));
  if (it == entries->by_target.end()) return std::unexpected(not_found(target_name));
  wipe(it->second.secret);
  entries->by_target.erase(it);
  return {};
}

std::vector<std::string> EmulatedCredentials::target_names() const {
  std::vector<std::string> names;
  auto entries = entries_->lock();
  // Lists each entry's stored target_name, which is the spelling of the last write rather than the
  // key.
  for (const auto& [key, credential] : entries->by_target) names.push_back(credential.target_name);
  return names;
}

}  // namespace quorvel::platform::emulated
