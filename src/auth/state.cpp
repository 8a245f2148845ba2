/*
 * Thin accessors over the registered AuthState: its lookup, the credential scope built from
 * configuration and the system's credential store, the signed-in flag, a copy of the session and
 * the cached access token.
 */
#include "src/auth/state.hpp"

#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel {

std::shared_ptr<AuthState> auth_state_new() {
  return std::make_shared<AuthState>();
}

AuthState& auth_state(const framework::App& app) {
  return app.state<AuthState>();
}

CredentialScope credential_scope(const framework::App& app) {
  return CredentialScope{app.state<ConfigState>(), os().credentials};
}

bool auth_is_signed_in(const framework::App& app) {
  return auth_state(app).signed_in.get();
}

std::optional<SessionInfo> auth_current_session(const framework::App& app) {
  return auth_state(app).tokens.lock()->session;
}

std::optional<AccessToken> auth_cached_access_token(const framework::App& app, int64_t margin_ms) {
  auto record = auth_state(app).tokens.lock();
  if (!record->token) return std::nullopt;
  int64_t left = 0;
  // An expiry so far in the past that the difference overflows gives nothing. Example: an expiry
  // 60000 ms away with a margin of 30000 returns the token; with a margin of 60000 it does not.
  if (__builtin_sub_overflow(record->token->expires_at, base::now_ms(), &left)) return std::nullopt;
  if (left > margin_ms) return record->token;
  return std::nullopt;
}

}  // namespace quorvel
