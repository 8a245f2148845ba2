#pragma once

// What the program asks of the computer itself: its name on the network (the physical DNS host name, which
// the sign-in's device record and Drive's conflict copies show) and the version of the operating system.

#include <cstdint>
#include <expected>
#include <string>

#include "platform/error.hpp"

namespace quorvel::platform {

struct OsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;

  bool operator==(const OsVersion&) const = default;
};

// Any thread; each call asks the system afresh.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // The physical DNS host name as the system gives it: UTF-16 code units, which need not form valid text
  // and may be empty. Failure when the system cannot say.
  virtual std::expected<std::u16string, PlatformError> computer_name() = 0;
  // Major, minor and build number of the running system; failure when they cannot be read.
  virtual std::expected<OsVersion, PlatformError> os_version() = 0;
};

}  // namespace quorvel::platform
