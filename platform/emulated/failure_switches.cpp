/*
 * Keeps per-operation failure rules behind one lock: fail appends a rule for an operation name the
 * facility declared, and check scans the rules in the order added, returning the first match's
 * error and counting it down.
 */
#include "platform/emulated/failure_switches.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/fatal.hpp"

namespace quorvel::platform::emulated {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The cast to unsigned char keeps bytes above 0x7F valid arguments for std::tolower.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

FailureSwitches::FailureSwitches(std::vector<std::string> operations)
    : operations_(std::move(operations)), rules_("failure switches lock") {}

void FailureSwitches::require_known(std::string_view operation) const {
  // An unknown name stops the process, so a misspelt switch cannot silently never fire.
  if (std::find(operations_.begin(), operations_.end(), operation) == operations_.end())
    base::fatal("no failure switch named " + std::string(operation));
}

void FailureSwitches::fail(std::string_view operation, PlatformError error, FailWhen when) {
  require_known(operation);
  rules_.lock()->push_back(Rule{std::string(operation), std::move(error), std::move(when)});
}

void FailureSwitches::clear(std::string_view operation) {
  require_known(operation);
  std::erase_if(*rules_.lock(), [&](const Rule& rule) { return rule.operation == operation; });
}

void FailureSwitches::clear_all() {
  rules_.lock()->clear();
}

std::optional<PlatformError> FailureSwitches::check(std::string_view operation, std::string_view subject) {
  auto rules = rules_.lock();
  for (auto it = rules->begin(); it != rules->end(); ++it) {
    // An empty subject from the caller matches only rules whose subject is empty.
    if (it->operation != operation || !starts_with_ignoring_case(subject, it->when.subject)) continue;
    PlatformError error = it->error;
    // With times 2, the first call leaves 1 and the second reaches 0 and erases the rule; both
    // fail and the third passes. The error is copied first because erasing invalidates `it`. Rules
    // without a count stay until cleared.
    if (it->when.times && --*it->when.times <= 0) rules->erase(it);
    return error;
  }
  return std::nullopt;
}

}  // namespace quorvel::platform::emulated
