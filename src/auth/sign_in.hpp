#pragma once

// The browser sign-in: PKCE with a state, the service's sign-in page opened in the system browser, the
// browser's return through the loopback listener (or, when that cannot be bound, through the deep link
// "quorvel://auth/callback"), the code exchange with this device's record, and the signed-in handling.
// At most one sign-in waits at a time: a newer one cancels it.

#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "src/auth/loopback.hpp"
#include "src/auth/session.hpp"
#include "src/auth/state.hpp"
#include "src/error.hpp"

namespace quorvel {

// How long a sign-in waits for the browser.
inline constexpr std::chrono::seconds kSignInWait{300};

// The command: the new session, or the error of the step that failed ("internal", "canceled", "timeout",
// "sign_in", "company", "offline", "keyring"). A task of the runtime.
boost::asio::awaitable<std::expected<SessionInfo, CommandError>> auth_sign_in(framework::App app);

// Waits on the loopback listener for the callback's query: "canceled" once `canceled` is set (looked at
// every 500 ms), "timeout" after 300 s on the process clock. The listener closes when this ends.
boost::asio::awaitable<std::expected<std::string, CommandError>> auth_callback_server_task(
    std::unique_ptr<LoopbackServer> server, std::shared_ptr<std::atomic<bool>> canceled);

// Hands a "quorvel://auth/callback" link (whole, query included) to the sign-in that waits for it as a deep
// link; logs and drops it when none does. Any thread.
void auth_deliver_callback(const framework::App& app, const std::string& url);
// The same on the state alone: false when nobody waits (an empty slot, a sign-in on its loopback listener,
// a sender spent, or a sign-in that stopped listening).
bool auth_deliver_callback_to(AuthState& auth, const std::string& url);

// Takes the waiting sign-in out of the slot, if any, and cancels it. Any thread.
void auth_cancel_sign_in(AuthState& auth);

}  // namespace quorvel
