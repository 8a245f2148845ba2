/*
 * Answers the computer name and OS version from values a test can override, falling back to the
 * host name and to a version read once from the environment at construction. The failure switches
 * are checked before either answer.
 */
#include "platform/emulated/emulated_system_info.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"

namespace quorvel::platform::emulated {

namespace {

std::optional<OsVersion> version_from_environment() {
  const char* text = std::getenv("QUORVEL_EMULATED_OS_VERSION");
  if (text == nullptr || *text == '\0') return OsVersion{10, 0, 22631};
  OsVersion version;
  char tail = 0;
  // The trailing %c makes extra text detectable: "10.0.19045" fills three fields, while "10.0"
  // (two fields) or "10.0.19045b" (four) give no version, so os_version then reports unavailable.
  if (std::sscanf(text, "%u.%u.%u%c", &version.major, &version.minor, &version.build, &tail) != 3)
    return std::nullopt;
  return version;
}

}  // namespace

EmulatedSystemInfo::EmulatedSystemInfo()
    : failures_({"system_info.computer_name", "system_info.os_version"}),
      values_("system info lock", Values{std::nullopt, version_from_environment()}) {}

std::expected<std::u16string, PlatformError> EmulatedSystemInfo::computer_name() {
  if (auto failure = failures_.check("system_info.computer_name")) return std::unexpected(*failure);
  // A set name wins even when it is empty.
  if (auto name = values_.lock()->name) return *name;
  char host[256] = {};
  // The buffer starts zeroed and one byte is held back, so a truncated host name still ends in a
  // terminator.
  if (::gethostname(host, sizeof(host) - 1) != 0)
    return std::unexpected(PlatformError{PlatformErrorCode::failed, "host name unavailable", 0});
  return base::utf8_to_utf16(host);
}

std::expected<OsVersion, PlatformError> EmulatedSystemInfo::os_version() {
  if (auto failure = failures_.check("system_info.os_version")) return std::unexpected(*failure);
  if (auto version = values_.lock()->version) return *version;
  return std::unexpected(PlatformError{PlatformErrorCode::unavailable, "version unreadable", 0});
}

void EmulatedSystemInfo::set_computer_name(std::optional<std::u16string> name) {
  values_.lock()->name = std::move(name);
}

void EmulatedSystemInfo::set_os_version(std::optional<OsVersion> version) {
  values_.lock()->version = version;
}

}  // namespace quorvel::platform::emulated
