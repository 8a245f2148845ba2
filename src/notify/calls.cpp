/*
 * Turns a call id from the web UI into a ringing toast and later withdraws it. Both paths derive
 * the same tag from the id, so call_ended finds the toast that call_incoming showed. Only
 * call_incoming checks the id; call_ended removes whatever tag its id yields.
 */
#include "src/notify/calls.hpp"

#include <algorithm>

#include "src/notify/decisions.hpp"
#include "src/notify/toast.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel::notify {

namespace {

constexpr std::size_t kCallSidLimit = 64;

bool acceptable_call_sid(std::string_view sid) {
  // "CA12ab" passes; "", a 65-character id and "ab-12" all fail.
  return !sid.empty() && sid.size() <= kCallSidLimit && std::all_of(sid.begin(), sid.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

std::string call_toast_tag(std::string_view call_sid) {
  return toast_tag("call:" + std::string(call_sid));
}

std::expected<void, CommandError> call_incoming(const framework::App& app, std::string_view call_sid) {
  if (!acceptable_call_sid(call_sid))
    return std::unexpected(command_error_new("not_allowed", "That call can't be shown."));
  if (!config_snapshot(app.state<ConfigState>()).notifications_enabled) return {};
  ToastSpec toast;
  toast.tag = call_toast_tag(call_sid);
  toast.title = "Incoming call";
  toast.actions = notify_call_actions();
  toast.is_call = true;
  toast.audio = ToastAudio::call;
  toast_show(app, toast);
  return {};
}

void call_ended(std::string_view call_sid) {
  toast_remove(call_toast_tag(call_sid));
}

}  // namespace quorvel::notify
