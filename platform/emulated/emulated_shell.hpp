#pragma once

// The shell, app id and key input as recorders: every call is kept for a test or the demo to look at, and
// nothing is started or typed.
//
// Failure switches: "shell.start_program" (subject: the program), "app_user_model_id.set" (subject: the id),
// "key_input.send" (no subject).

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/locked.hpp"
#include "platform/app_user_model_id.hpp"
#include "platform/emulated/failure_switches.hpp"
#include "platform/key_input.hpp"
#include "platform/shell.hpp"

namespace quorvel::platform::emulated {

struct ProgramStart {
  std::string program;
  std::vector<std::string> arguments;

  bool operator==(const ProgramStart&) const = default;
};

class EmulatedShell final : public Shell {
 public:
  EmulatedShell();

  // An empty program name: not_found.
  std::expected<void, PlatformError> start_program(std::string_view program,
                                                   std::span<const std::string> arguments) override;

  FailureSwitches& failures() { return failures_; }
  // The programs started so far, oldest first.
  std::vector<ProgramStart> started() const;
  // The paths shown selected in their folder ("explorer" with the one argument "/select,<path>"), oldest
  // first.
  std::vector<std::string> reveals() const;

 private:
  FailureSwitches failures_;
  mutable base::Locked<std::vector<ProgramStart>> started_;
};

class EmulatedAppUserModelId final : public AppUserModelId {
 public:
  EmulatedAppUserModelId();

  std::expected<void, PlatformError> set_for_process(std::string_view id) override;

  FailureSwitches& failures() { return failures_; }
  // The id set last, if any.
  std::optional<std::string> current() const;
  // Whether `id` was ever set for the process: the system shows toasts only under such an id.
  bool was_set(std::string_view id) const;

 private:
  struct Ids {
    std::optional<std::string> current;
    std::set<std::string, std::less<>> ever_set;
  };
  FailureSwitches failures_;
  mutable base::Locked<Ids> ids_;
};

class EmulatedKeyInput final : public KeyInput {
 public:
  EmulatedKeyInput();

  std::expected<std::size_t, PlatformError> send(std::span<const KeyEvent> events) override;

  FailureSwitches& failures() { return failures_; }
  // Every sequence sent, oldest first.
  std::vector<std::vector<KeyEvent>> sent() const;

 private:
  FailureSwitches failures_;
  mutable base::Locked<std::vector<std::vector<KeyEvent>>> sent_;
};

}  // namespace quorvel::platform::emulated
