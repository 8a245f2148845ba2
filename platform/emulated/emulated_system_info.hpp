#pragma once

// The computer's name and system version, emulated. By default the name is this machine's host name and the
// version that of QUORVEL_EMULATED_OS_VERSION ("major.minor.build"; "10.0.22631" when unset). A test sets
// either to what it needs: a name, an empty one, UTF-16 that is not valid text, or an unreadable version.
//
// Failure switches: "system_info.computer_name", "system_info.os_version" (no subject).

#include <optional>
#include <string>

#include "base/locked.hpp"
#include "platform/emulated/failure_switches.hpp"
#include "platform/system_info.hpp"

namespace quorvel::platform::emulated {

class EmulatedSystemInfo final : public SystemInfo {
 public:
  EmulatedSystemInfo();

  std::expected<std::u16string, PlatformError> computer_name() override;
  std::expected<OsVersion, PlatformError> os_version() override;

  FailureSwitches& failures() { return failures_; }
  // The name answered from now on (taken as it is, valid or not); none: the machine's host name.
  void set_computer_name(std::optional<std::u16string> name);
  // The version answered from now on; none: the version cannot be read (a failure).
  void set_os_version(std::optional<OsVersion> version);

 private:
  struct Values {
    std::optional<std::u16string> name;
    std::optional<OsVersion> version;
  };
  FailureSwitches failures_;
  base::Locked<Values> values_;
};

}  // namespace quorvel::platform::emulated
