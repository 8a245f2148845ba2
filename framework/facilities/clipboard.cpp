/*
 * The emulated backend keeps the text in memory under a mutex, with a count of upcoming failures;
 * the Clipboard facility maps the page commands read_text and write_text onto its backend and
 * answers through call.reply.
 */
#include "framework/facilities/clipboard.hpp"

#include "framework/args.hpp"

namespace quorvel::framework {

Result<std::optional<std::string>> EmulatedClipboard::read_text() {
  std::lock_guard held(mutex_);
  // One count serves reads and writes alike: after fail_next(2), the next two operations of either
  // kind fail. At zero the check stops before decrementing.
  if (failures_ > 0 && failures_--) return fail("emulated failure to read the clipboard");
  return text_;
}

Result<void> EmulatedClipboard::write_text(const std::string& text) {
  std::lock_guard held(mutex_);
  if (failures_ > 0 && failures_--) return fail("emulated failure to write the clipboard");
  text_ = text;
  return {};
}

// The count is replaced, not added to; zero or less turns failures off.
void EmulatedClipboard::fail_next(int times) {
  std::lock_guard held(mutex_);
  failures_ = times;
}

bool Clipboard::invoke(const std::string& command, Invocation& call) {
  if (command == "read_text") {
    auto text = read_text();
    // A failure is rejected with its message, yet true is returned: the command was this
    // facility's.
    if (!text) return call.reply.reject(Json(text.error().message)), true;
    call.reply.resolve(*text ? Json(**text) : Json(nullptr));
    return true;
  }
  if (command == "write_text") {
    auto text = args::text(call, "text");
    if (!text) return call.reply.reject(Json(text.error())), true;
    auto written = write_text(*text);
    written ? call.reply.resolve(nullptr) : call.reply.reject(Json(written.error().message));
    return true;
  }
  // False tells the caller the command is not one of this facility's.
  return false;
}

}  // namespace quorvel::framework
