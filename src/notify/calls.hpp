#pragma once

// Incoming calls the web UI rings as a toast with Answer and Decline, and withdraws when the call ends. A
// click comes back through the toast activation as "quorvel://call-action".

#include <expected>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "src/error.hpp"

namespace quorvel::notify {

// The tag of a call's toast, the same for every ring of one call.
std::string call_toast_tag(std::string_view call_sid);

// Shows the ringing toast unless the runtime configuration turned notifications off; pause, opt-in and the
// rest of the notification rules do not apply to a call. A call id that is not 1 to 64 ASCII letters and
// digits: "not_allowed". Any thread.
std::expected<void, CommandError> call_incoming(const framework::App& app, std::string_view call_sid);

// Withdraws the call's toast; one that is not there is no error. Any thread.
void call_ended(std::string_view call_sid);

}  // namespace quorvel::notify
