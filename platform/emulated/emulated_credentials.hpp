#pragma once

// The credential store, in memory only: a secret is never written to disk, and its bytes are wiped when
// the credential is overwritten or removed. Windows' size limits are enforced.
//
// Failure switches (subject: the target name): "credentials.read", "credentials.write", "credentials.remove".

#include <memory>
#include <string>
#include <vector>

#include "base/locked.hpp"
#include "platform/credentials.hpp"
#include "platform/emulated/failure_switches.hpp"

namespace quorvel::platform::emulated {

class EmulatedCredentials final : public CredentialStore {
 public:
  EmulatedCredentials();
  ~EmulatedCredentials() override;

  std::expected<GenericCredential, PlatformError> read(std::string_view target_name) override;
  std::expected<void, PlatformError> write(const GenericCredential& credential) override;
  std::expected<void, PlatformError> remove(std::string_view target_name) override;

  FailureSwitches& failures() { return failures_; }
  // The target names stored, as written, in no particular order.
  std::vector<std::string> target_names() const;

 private:
  struct Entries;

  FailureSwitches failures_;
  std::unique_ptr<base::Locked<Entries>> entries_;
};

}  // namespace quorvel::platform::emulated
