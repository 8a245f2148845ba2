#pragma once

// Running a downloaded update installer. On Windows a started installer takes over: the program ends once the
// installer has started. The installer file must be complete and verified before it is handed here.

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/error.hpp"

namespace quorvel::platform {

// Any thread.
class Installer {
 public:
  virtual ~Installer() = default;

  // Starts the installer `file` in `mode` ("passive": progress shown, no questions asked; "quiet";
  // "basicUi"). A failure to start it: the error, and the program keeps running.
  virtual std::expected<void, PlatformError> run(const std::filesystem::path& file,
                                                 std::string_view mode) = 0;
};

}  // namespace quorvel::platform
