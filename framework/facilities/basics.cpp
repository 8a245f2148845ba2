/*
 * Three small facilities: Logging opens its log file at init when a folder is set, OsInformation
 * reports emulated Windows details together with the host's architecture, name and locale, and
 * ProcessControl installs its launcher as the core's relaunch function, which restarts use after
 * the exit went through.
 */
#include "framework/facilities/basics.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "base/log.hpp"
#include "framework/detail/app_core.hpp"

namespace quorvel::framework {

Result<void> Logging::init(const App& app) {
  (void)app;
  if (settings_.folder.empty()) return {};
  // A log file that cannot be opened is only warned about; init still succeeds.
  if (!log::init(settings_.folder, settings_.file_stem)) {
    log::warn("quorvel_framework::log", "couldn't open the log file in {}", settings_.folder.string());
  }
  return {};
}

OsInfo OsInformation::info() const {
  OsInfo info;
  info.platform = "windows";
  info.family = "windows";
  const char* version = std::getenv("QUORVEL_EMULATED_OS_VERSION");
  info.version = version && *version ? version : "10.0.22631";
  utsname names{};
  if (::uname(&names) == 0) info.arch = names.machine;
  char host[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays NUL-terminated even when
  // truncated.
  if (::gethostname(host, sizeof(host) - 1) == 0) info.hostname = host;
  // "en_US.UTF-8" is "en-US".
  if (const char* lang = std::getenv("LANG");
      lang && *lang && std::string_view(lang) != "C" && std::string_view(lang) != "POSIX") {
    std::string locale(lang);
    // The cut is at the first "." or "@": "de_DE@euro" becomes "de_DE", then "de-DE" below.
    locale = locale.substr(0, locale.find_first_of(".@"));
    for (auto& c : locale) {
      if (c == '_') c = '-';
    }
    info.locale = locale;
  }
  return info;
}

Result<void> ProcessControl::init(const App& app) {
  // Without a launcher the core's relaunch is left as it was.
  if (launcher_) app.core()->relaunch = launcher_;
  return {};
}

}  // namespace quorvel::framework
