#pragma once

// Access tokens on demand: a cached token with a validity margin, a refresh with the stored refresh token
// (rotated when the service hands out a new one), a forced refresh that reuses a token under 5 s old, the
// background refresh task, the restore at launch, and what a completed sign-in and a local sign-out do.
//
// Asynchronous operations run as tasks on the runtime's workers and take the application handle by value.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "src/auth/session.hpp"
#include "src/error.hpp"

namespace quorvel {

struct CredentialScope;
struct TokenRecord;

// Margins of validity asked of a token: everywhere, and by the resume after sleep.
inline constexpr int64_t kTokenMarginMs = 60'000;
inline constexpr int64_t kResumeTokenMarginMs = 120'000;

// Reasons of a local sign-out.
inline constexpr std::string_view kSignOutRefreshFailed = "refresh_failed";
inline constexpr std::string_view kSignOutUser = "USER_SIGN_OUT";
inline constexpr std::string_view kSignOutSessionRevoked = "session_revoked";

inline constexpr std::string_view kSignedOutMessage =
    "You've been signed out. Sign in again to keep getting notifications.";

// A token; nothing when no refresh token is stored (nobody is signed in); or the error.
using TokenResult = std::expected<std::optional<AccessToken>, CommandError>;

// The "signed_out" error of a call that found nobody signed in.
CommandError auth_signed_out_error();

// The cached token when valid for more than `margin_ms`, else a refresh (waiting for one in flight and taking
// its token when that is good enough).
boost::asio::awaitable<TokenResult> auth_ensure_access_token(framework::App app, int64_t margin_ms);
// A new token whatever the cache holds, unless the last refresh stored one less than 5 s ago: that one is
// answered instead. A failure leaves no token cached.
boost::asio::awaitable<TokenResult> auth_force_refresh(framework::App app);
// The refresh call. The caller holds the refresh lock. A refresh token the service refuses (400, 401) signs
// the user out ("refresh_failed") and answers "signed_out"; any other failure answers "offline" and keeps it.
// A refresh that a local sign-out overtook stores nothing and answers "signed_out".
boost::asio::awaitable<TokenResult> auth_refresh_tokens(framework::App app);

// Stores the session (with the token's expiry) in the "session" entry and the token record.
void auth_establish_session(const framework::App& app, SessionInfo session, const AccessToken& token);

// Sign-ins and local sign-outs so far. A task that stores the outcome of a call later reads it before the
// call.
uint64_t auth_session_generation(const framework::App& app);
// Runs `store` on the token record under the token lock, unless a sign-in or a local sign-out came since
// `generation` was read: then nothing is stored and the answer is "signed_out". Either lands wholly before or
// after it.
std::expected<void, CommandError> auth_store_unless_signed_out(
    const framework::App& app, uint64_t generation,
    const std::function<std::expected<void, CommandError>(TokenRecord&)>& store);
// Inside such a store: the session (with the token's expiry) in the "session" entry and the record.
void auth_establish_session_in(const CredentialScope& scope, TokenRecord& record, SessionInfo session,
                               const AccessToken& token);
// Raises the signed-in flag, creates quick chat, starts the background refresh task unless it runs, and
// with `emit` sends "quorvel://signed-in" with the session to every window.
void auth_on_signed_in(const framework::App& app, bool emit);
// Forgets tokens and session, deletes the entries "refresh", "session", "session-token" and "cache-key",
// lowers the flag, clears badge and recent notifications, refreshes the tray, hides quick chat, and sends
// "quorvel://signed-out" when someone was signed in or the user asked for it. A refresh in flight stores
// nothing of its reply afterwards. Of two sign-outs at once, only one sends the event (unless the user asked
// for both).
void auth_sign_out_locally(const framework::App& app, std::string_view reason);

// At launch, with a stored refresh token: takes the stored session and asks for a token; signs in quietly
// when one comes.
boost::asio::awaitable<void> auth_restore_at_launch(framework::App app, std::optional<SessionInfo> session);
// The setup step's part: when a refresh token is stored, spawns auth_restore_at_launch with the stored
// session (nothing when it is missing or does not read). Answers whether it was spawned.
bool auth_spawn_launch_restore(const framework::App& app);

}  // namespace quorvel
