#pragma once

// Launch at login: an entry in the current user's Run key ("Software\Microsoft\Windows\CurrentVersion\Run"),
// named after the product, whose text is the quoted program path followed by the configured arguments (for
// the program: "--hidden", so a login start is a hidden start).

#include <filesystem>
#include <string>
#include <vector>

#include "framework/facility.hpp"
#include "platform/registry.hpp"

namespace quorvel::framework {

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct LaunchAtLoginSettings {
  std::vector<std::string> args;
  // The program to start; empty: this program.
  std::filesystem::path executable;
  // The entry's name; empty: the product name.
  std::string entry_name;
};

class LaunchAtLogin final : public Facility {
 public:
  // `registry` must outlive the facility.
  LaunchAtLogin(platform::Registry& registry, LaunchAtLoginSettings settings);

  std::string_view name() const override { return "autostart"; }
  Result<void> init(const App& app) override;

  // Any thread. Writing an entry that is there already rewrites it; removing a missing one succeeds.
  Result<void> enable();
  Result<void> disable();
  Result<bool> is_enabled();
  // The text the entry holds when enabled.
  std::string command_line() const;

 private:
  platform::Registry& registry_;
  LaunchAtLoginSettings settings_;
};

}  // namespace quorvel::framework
