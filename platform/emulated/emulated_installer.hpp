#pragma once

// The installer as a recorder: each run keeps the file, the SHA-256 of its bytes at that moment and the mode.
// Nothing is started and the process goes on, so a caller carries on as after a started installer.
//
// Failure switch (subject: the file's path): "installer.run". A file that cannot be read: not_found.

#include <string>
#include <vector>

#include "base/locked.hpp"
#include "platform/emulated/failure_switches.hpp"
#include "platform/installer.hpp"

namespace quorvel::platform::emulated {

struct InstallerRun {
  std::filesystem::path file;
  std::string sha256_hex;
  std::string mode;
};

class EmulatedInstaller final : public Installer {
 public:
  EmulatedInstaller();

  std::expected<void, PlatformError> run(const std::filesystem::path& file, std::string_view mode) override;

  FailureSwitches& failures() { return failures_; }
  // The runs so far, oldest first.
  std::vector<InstallerRun> runs() const;

 private:
  FailureSwitches failures_;
  mutable base::Locked<std::vector<InstallerRun>> runs_;
};

}  // namespace quorvel::platform::emulated
