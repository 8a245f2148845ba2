#pragma once

// The system's credential store: generic credentials looked up by target name. Windows' limits hold and are
// checked before anything is written; a value over a limit is refused (invalid_argument), never cut.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace quorvel::platform {

// Lengths in UTF-16 units, as Windows counts them; the secret in bytes.
inline constexpr std::size_t kCredentialMaxTargetNameLength = 32767;
inline constexpr std::size_t kCredentialMaxUserNameLength = 513;
inline constexpr std::size_t kCredentialMaxCommentLength = 256;
inline constexpr std::size_t kCredentialMaxTargetAliasLength = 256;
inline constexpr std::size_t kCredentialMaxSecretBytes = 5 * 512;

enum class CredentialPersistence {
  session,
  local_machine,
  // Roams with the user's profile.
  enterprise,
};

struct GenericCredential {
  // Not empty. Target names compare without regard to letter case.
  std::string target_name;
  std::string user_name;
  // The secret exactly as stored; the program stores its texts as UTF-16 little-endian, no terminator.
  std::vector<std::uint8_t> secret;
  std::string comment;
  std::string target_alias;
  CredentialPersistence persistence = CredentialPersistence::enterprise;
};

// Blocking calls; any thread. Concurrent writes to one target are ordered by the store: the last one wins.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The credential of this target. None stored: not_found (the program's "no entry"); anything else is a
  // failure of the store.
  virtual std::expected<GenericCredential, PlatformError> read(std::string_view target_name) = 0;
  // Creates the credential or overwrites the one of the same target. A field over its limit, or an empty
  // target name: invalid_argument, and nothing is written.
  virtual std::expected<void, PlatformError> write(const GenericCredential& credential) = 0;
  // None stored: not_found.
  virtual std::expected<void, PlatformError> remove(std::string_view target_name) = 0;
};

}  // namespace quorvel::platform
