#pragma once

// The account state of the application: the watched signed-in flag, the token record (session, access token,
// time of the last refresh) and the refresh lock that lets one token refresh run at a time.
//
// Lock order: the refresh lock before the "token lock"; the token lock is never held across a network call,
// and nothing takes the refresh lock while holding it. It is held across the credential-store calls that
// store a refresh's outcome and that a sign-out makes, so that the two never interleave.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.hpp"
#include "base/locked.hpp"
#include "framework/app.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/watch.hpp"
#include "src/auth/keyring.hpp"
#include "src/auth/pending_sign_in.hpp"
#include "src/auth/session.hpp"

namespace quorvel {

struct TokenRecord {
  std::optional<SessionInfo> session;
  std::optional<AccessToken> token;
  // Monotonic time of the last refresh that stored a token.
  std::optional<base::Instant> last_refresh;
  // Sign-ins and local sign-outs so far. A refresh or a company switch stores its reply only when none came
  // while it waited: the reply belongs to a session that has ended.
  uint64_t generation = 0;
};

// What signing in and out do to the windows, the badge and the tray. The shell installs them at start-up; a
// hook left empty does nothing.
struct AuthHooks {
  std::function<void(const framework::App&)> quickchat_create_window;
  std::function<void(const framework::App&)> quickchat_hide_window;
  std::function<void(const framework::App&, uint32_t)> badge_set_count;
  std::function<void(const framework::App&)> tray_request_refresh;
  // Runs Drive's start routine again in the background, after a company switch.
  std::function<void(const framework::App&)> drive_start_in_background = nullptr;
};

class AuthState {
 public:
  AuthState() = default;
  AuthState(const AuthState&) = delete;
  AuthState& operator=(const AuthState&) = delete;

  // True while a user is signed in; the event stream and Drive wait on its changes.
  runtime::Watch<bool> signed_in{false};
  base::Locked<TokenRecord> tokens{"token lock"};
  runtime::AsyncMutex refresh_lock;
  base::Locked<std::optional<PendingSignIn>> pending{"pending lock"};
  AuthHooks hooks;
  SignInOptions sign_in_options;
};

std::shared_ptr<AuthState> auth_state_new();
// The registered AuthState; a missing one stops the program.
AuthState& auth_state(const framework::App& app);
// The configuration and credential store of the application.
CredentialScope credential_scope(const framework::App& app);

// The current value of the signed-in flag. Any thread.
bool auth_is_signed_in(const framework::App& app);
// A copy of the session, under the token lock. Any thread.
std::optional<SessionInfo> auth_current_session(const framework::App& app);
// The stored token when it stays valid for strictly more than `margin_ms`. Any thread.
std::optional<AccessToken> auth_cached_access_token(const framework::App& app, int64_t margin_ms);

}  // namespace quorvel
