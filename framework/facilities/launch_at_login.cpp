/*
 * Keeps one named value in the current user's Run key in step with the settings. init fills in the
 * entry name and the executable when they were left empty, and command_line builds the value's
 * text. enable, disable and is_enabled write, delete or look up that value through the registry. A
 * missing key or value counts as not enabled when reading and as already removed when deleting.
 */
#include "framework/facilities/launch_at_login.hpp"

#include <system_error>

#include <fmt/format.h>

namespace quorvel::framework {

namespace {

Error registry_error(const platform::PlatformError& error) {
  return Error{"launch at login: " + platform::describe(error)};
}

}  // namespace

LaunchAtLogin::LaunchAtLogin(platform::Registry& registry, LaunchAtLoginSettings settings)
    : registry_(registry), settings_(std::move(settings)) {}

Result<void> LaunchAtLogin::init(const App& app) {
  // Defaults are resolved once here, so enable, disable and is_enabled all use the same name and
  // path afterwards.
  if (settings_.entry_name.empty()) settings_.entry_name = app.config().product_name;
  if (settings_.executable.empty()) {
    std::error_code ec;
    // The non-throwing read_symlink returns an empty path and sets ec on failure; the first
    // argument is used then, and with no arguments the executable stays empty.
    settings_.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec && !app.args().empty()) settings_.executable = app.args().front();
  }
  return {};
}

std::string LaunchAtLogin::command_line() const {
  // The path is always quoted, so a path with blanks stays one word: /opt/p q/app with args
  // {"--hidden", "a b"} gives "/opt/p q/app" --hidden "a b".
  std::string line = fmt::format("\"{}\"", settings_.executable.string());
  for (const auto& arg : settings_.args) {
    // Arguments with blanks are quoted the way the system splits a command line.
    line += arg.find_first_of(" \t\"") == std::string::npos ? fmt::format(" {}", arg)
                                                            : fmt::format(" \"{}\"", arg);
  }
  return line;
}

Result<void> LaunchAtLogin::enable() {
  // Opening with create_key instead of open_key lets enabling work when the Run key does not exist
  // yet.
  auto key = registry_.create_key(platform::RegistryHive::current_user, kRunKey,
                                  platform::RegistryAccess::read_write);
  if (!key) return std::unexpected(registry_error(key.error()));
  const auto value = platform::registry_sz(std::string_view(command_line()));
  if (auto set = (*key)->set_value(settings_.entry_name, value.type, value.data); !set) {
    return std::unexpected(registry_error(set.error()));
  }
  return {};
}

Result<void> LaunchAtLogin::disable() {
  auto key =
      registry_.open_key(platform::RegistryHive::current_user, kRunKey, platform::RegistryAccess::read_write);
  if (!key) {
    // A missing Run key means there is no entry to remove, which counts as success.
    if (key.error().code == platform::PlatformErrorCode::not_found) return {};
    return std::unexpected(registry_error(key.error()));
  }
  if (auto deleted = (*key)->delete_value(settings_.entry_name);
      !deleted && deleted.error().code != platform::PlatformErrorCode::not_found) {
    return std::unexpected(registry_error(deleted.error()));
  }
  return {};
}

Result<bool> LaunchAtLogin::is_enabled() {
  auto key =
      registry_.open_key(platform::RegistryHive::current_user, kRunKey, platform::RegistryAccess::read);
  if (!key) {
    // No Run key at all reads as not enabled rather than as an error.
    if (key.error().code == platform::PlatformErrorCode::not_found) return false;
    return std::unexpected(registry_error(key.error()));
  }
  auto value = platform::read_value(**key, settings_.entry_name);
  if (!value) {
    if (value.error().code == platform::PlatformErrorCode::not_found) return false;
    return std::unexpected(registry_error(value.error()));
  }
  return true;
}

}  // namespace quorvel::framework
