#pragma once

// The failure switches of one emulated facility. A test sets a switch to make an operation fail with a
// chosen error, for every call or for the next few, for every subject or for those that begin with a given
// text (a hive, a key path, a target name, an application id, a folder name: each operation says what its
// subject is). The emulation asks before doing anything, so a failed call changes nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/locked.hpp"
#include "platform/error.hpp"

namespace quorvel::platform::emulated {

struct FailWhen {
  // The call's subject must begin with this text (ASCII letters compared without case); "" matches all.
  std::string subject = {};
  // Fail this many calls, then the switch goes off; none: until cleared.
  std::optional<int> times = std::nullopt;
};

class FailureSwitches {
 public:
  // The operation names this facility answers to, such as "registry.open_key".
  explicit FailureSwitches(std::vector<std::string> operations);

  FailureSwitches(const FailureSwitches&) = delete;
  FailureSwitches& operator=(const FailureSwitches&) = delete;

  // An operation name the facility does not have is a fault of the test: the process stops.
  void fail(std::string_view operation, PlatformError error, FailWhen when = {});
  void clear(std::string_view operation);
  void clear_all();

  // For the emulation: the error this call must fail with, if a switch matches. Counts the call against
  // the switch.
  std::optional<PlatformError> check(std::string_view operation, std::string_view subject = {});

  const std::vector<std::string>& operations() const { return operations_; }

 private:
  struct Rule {
    std::string operation;
    PlatformError error;
    FailWhen when;
  };

  void require_known(std::string_view operation) const;

  std::vector<std::string> operations_;
  base::Locked<std::vector<Rule>> rules_;
};

}  // namespace quorvel::platform::emulated
