/*
 * Records calls instead of acting on them: EmulatedShell keeps each program start,
 * EmulatedAppUserModelId the latest and every accepted id, and EmulatedKeyInput each batch of key
 * events, each behind its own lock. Every call checks its failure switches first, so a call failed
 * by a switch records nothing.
 */
#include "platform/emulated/emulated_shell.hpp"

#include "base/text.hpp"

namespace quorvel::platform::emulated {

EmulatedShell::EmulatedShell() : failures_({"shell.start_program"}), started_("shell starts lock") {}

std::expected<void, PlatformError> EmulatedShell::start_program(std::string_view program,
                                                                std::span<const std::string> arguments) {
  // The switch is checked before the name, so a switch set for all subjects fails even a call with
  // an empty program.
  if (auto failure = failures_.check("shell.start_program", program)) return std::unexpected(*failure);
  if (program.empty())
    return std::unexpected(PlatformError{PlatformErrorCode::not_found, "no program named", 2});
  started_.lock()->push_back(ProgramStart{std::string(program), {arguments.begin(), arguments.end()}});
  return {};
}

std::vector<ProgramStart> EmulatedShell::started() const {
  return *started_.lock();
}

std::vector<std::string> EmulatedShell::reveals() const {
  constexpr std::string_view kSelect = "/select,";
  std::vector<std::string> paths;
  for (const auto& start : *started_.lock()) {
    // Only the exact, case-sensitive name "explorer" with exactly one argument counts; the
    // argument "/select,C:\a.txt" yields "C:\a.txt", while a start with a second argument yields
    // nothing.
    if (start.program == "explorer" && start.arguments.size() == 1 && start.arguments[0].starts_with(kSelect))
      paths.push_back(start.arguments[0].substr(kSelect.size()));
  }
  return paths;
}

EmulatedAppUserModelId::EmulatedAppUserModelId()
    : failures_({"app_user_model_id.set"}), ids_("app user model id lock") {}

std::expected<void, PlatformError> EmulatedAppUserModelId::set_for_process(std::string_view id) {
  if (auto failure = failures_.check("app_user_model_id.set", id)) return std::unexpected(*failure);
  std::size_t length = base::utf8_to_utf16(id).size();
  // The limit counts UTF-16 units of the converted id; empty, too long or containing a space is
  // rejected before any state changes, and ever_set never shrinks.
  if (length == 0 || length > kAppUserModelIdMaxLength || id.find(' ') != std::string_view::npos)
    return std::unexpected(
        PlatformError{PlatformErrorCode::invalid_argument, "invalid application user model id", 0x80070057});
  auto ids = ids_.lock();
  ids->current = std::string(id);
  ids->ever_set.emplace(id);
  return {};
}

std::optional<std::string> EmulatedAppUserModelId::current() const {
  return ids_.lock()->current;
}

bool EmulatedAppUserModelId::was_set(std::string_view id) const {
  return ids_.lock()->ever_set.contains(id);
}

EmulatedKeyInput::EmulatedKeyInput() : failures_({"key_input.send"}), sent_("key input lock") {}

std::expected<std::size_t, PlatformError> EmulatedKeyInput::send(std::span<const KeyEvent> events) {
  // No subject is passed, so only switches whose subject is empty match this call.
  if (auto failure = failures_.check("key_input.send")) return std::unexpected(*failure);
  // Each call is kept as one sequence, an empty span included, and the whole span is reported as
  // sent.
  sent_.lock()->emplace_back(events.begin(), events.end());
  return events.size();
}

std::vector<std::vector<KeyEvent>> EmulatedKeyInput::sent() const {
  return *sent_.lock();
}

}  // namespace quorvel::platform::emulated
