#pragma once

// The small facilities: logging to a file, OS information, process exit and restart.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/facility.hpp"

namespace quorvel::framework {

// Logging through the program's logging facade: standard output, and a log file in `folder` (rotated at 40000
// bytes) once the application is built. The level is the facade's (Info).
struct LoggingSettings {
  std::filesystem::path folder;  // empty: standard output only
  std::string file_stem = "quorvel";
};

class Logging final : public Facility {
 public:
  explicit Logging(LoggingSettings settings) : settings_(std::move(settings)) {}
  std::string_view name() const override { return "log"; }
  Result<void> init(const App& app) override;

 private:
  LoggingSettings settings_;
};

struct OsInfo {
  std::string platform;  // "windows"
  std::string family;    // "windows"
  std::string version;
  std::string arch;  // "x86_64", "aarch64"
  std::string hostname;
  std::string locale;  // BCP 47, such as "en-US"; empty when unknown
};

// What the operating system is. Here the emulated Windows: the version from QUORVEL_EMULATED_OS_VERSION
// (default "10.0.22631"), the machine's architecture and host name, the locale from LANG.
class OsInformation final : public Facility {
 public:
  std::string_view name() const override { return "os"; }
  OsInfo info() const;
};

// Process control: exit and restart through the application (the run-event handler hears the exit request
// first). A restart starts the program again with the same command line once the exit went through; tests
// give a launcher of their own that records the launch.
class ProcessControl final : public Facility {
 public:
  using Launcher = std::function<void(const std::vector<std::string>& args)>;
  explicit ProcessControl(Launcher launcher = {}) : launcher_(std::move(launcher)) {}

  std::string_view name() const override { return "process"; }
  Result<void> init(const App& app) override;
  void exit(const App& app, int code) const { app.exit(code); }
  void restart(const App& app) const { app.restart(); }

 private:
  Launcher launcher_;
};

}  // namespace quorvel::framework
