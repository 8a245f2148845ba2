#pragma once

// Starting another program, as the shell does: "explorer" with "/select,<path>" to show a file in its
// folder, or with a folder path to open it. Opening URLs and files with their default handler is the
// framework's opener, not this.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quorvel::platform {

// Any thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Starts `program` with `arguments` (each passed as one argument, quoted as the system needs) and returns
  // without waiting for it; nothing of the started process is kept. A program that cannot be started:
  // not_found or failed.
  virtual std::expected<void, PlatformError> start_program(std::string_view program,
                                                           std::span<const std::string> arguments) = 0;
};

}  // namespace quorvel::platform
