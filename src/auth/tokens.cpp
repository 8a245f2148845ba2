#include "src/auth/tokens.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "base/log.hpp"
#include "build_settings.hpp"
#include "runtime/runtime.hpp"
#include "src/auth/keyring.hpp"
#include "src/auth/state.hpp"
#include "src/http.hpp"
#include "src/notify/notify_state.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel {
namespace {

using nlohmann::json;

// Whether the background refresh task runs; one per process.
std::atomic<bool> g_refresh_task_running{false};

// The refresh task's claim on the flag. It is an argument of the task, so the task's frame owns it from the
// spawn on: the flag is cleared however the task ends, also when the runtime destroys it before its first
// step or mid-wait.
class RefreshTaskFlag {
 public:
  static std::optional<RefreshTaskFlag> claim() {
    if (g_refresh_task_running.exchange(true)) return std::nullopt;
    return RefreshTaskFlag();
  }
  RefreshTaskFlag(RefreshTaskFlag&& other) noexcept : owned_(std::exchange(other.owned_, false)) {}
  RefreshTaskFlag& operator=(RefreshTaskFlag&&) = delete;
  ~RefreshTaskFlag() { release(); }

  void release() {
    if (std::exchange(owned_, false)) g_refresh_task_running.store(false);
  }
  // After release(): claims the flag again unless another task has it by now.
  bool reclaim() {
    owned_ = !g_refresh_task_running.exchange(true);
    return owned_;
  }

 private:
  RefreshTaskFlag() = default;
  bool owned_ = true;
};

// The wait of the refresh task before its next look at the token.
base::milliseconds refresh_wait(const std::optional<AccessToken>& token) {
  if (!token) return std::chrono::seconds(30);
  int64_t left = 0;
  if (__builtin_sub_overflow(token->expires_at, base::now_ms(), &left) ||
      __builtin_sub_overflow(left, kTokenMarginMs, &left))
    left = std::numeric_limits<int64_t>::max();
  // A day at most: a token that lasts longer is simply looked at again then.
  constexpr int64_t kLongest = 24 * 3600 * 1000;
  return base::milliseconds(std::clamp<int64_t>(left, 5000, kLongest));
}

// Keeps the token fresh while a user is signed in; ends at its first wake-up after a sign-out.
boost::asio::awaitable<void> auth_refresh_task(framework::App app, RefreshTaskFlag flag) {
  for (;;) {
    if (!auth_is_signed_in(app)) {
      flag.release();
      // A sign-in between the look above and the release found the flag still set and spawned nothing: this
      // task goes on for it.
      if (!auth_is_signed_in(app) || !flag.reclaim()) co_return;
    }
    auto token = auth_state(app).tokens.lock()->token;
    co_await runtime::sleep(refresh_wait(token));
    auto refreshed = co_await auth_ensure_access_token(app, kTokenMarginMs);
    if (!refreshed) {
      log::info(kAuthLogTarget, "background refresh failed ({}); retrying shortly", refreshed.error().code);
      co_await runtime::sleep(std::chrono::seconds(30));
    }
  }
}

}  // namespace

CommandError auth_signed_out_error() {
  return command_error_new(error_code::kSignedOut, kSignedOutMessage);
}

boost::asio::awaitable<TokenResult> auth_ensure_access_token(framework::App app, int64_t margin_ms) {
  if (auto token = auth_cached_access_token(app, margin_ms)) co_return *token;
  auto held = co_await auth_state(app).refresh_lock.lock();
  // A refresh that ran while this task waited may have stored a token that is good enough.
  if (auto token = auth_cached_access_token(app, margin_ms)) co_return *token;
  co_return co_await auth_refresh_tokens(app);
}

boost::asio::awaitable<TokenResult> auth_force_refresh(framework::App app) {
  AuthState& state = auth_state(app);
  auto held = co_await state.refresh_lock.lock();
  {
    auto record = state.tokens.lock();
    if (record->last_refresh && record->token &&
        base::mono_now() - *record->last_refresh < std::chrono::seconds(5))
      co_return *record->token;
    record->token.reset();
  }
  co_return co_await auth_refresh_tokens(app);
}

boost::asio::awaitable<TokenResult> auth_refresh_tokens(framework::App app) {
  const CredentialScope scope = credential_scope(app);
  // A sign-out or a new sign-in while the reply is on its way makes it stale: nothing of it may be stored.
  const uint64_t generation = auth_session_generation(app);
  auto stored = credential_get(scope, kEntryRefresh);
  if (!stored) co_return std::unexpected(command_error_from_keyring(stored.error().description));
  if (!*stored) co_return std::nullopt;
  const std::string refresh_token = std::move(**stored);
  const std::string api = config_snapshot(scope.config).api_base_url;

  auto signed_token = co_await http_fetch_signed_token(api);
  if (!signed_token) co_return std::unexpected(http_offline_error(signed_token.error()));
  json body = {{"clientId", build::kOAuthClientId}, {"refreshToken", refresh_token}};
  auto reply =
      co_await http_post_json(api + "/user/oauth/refresh", body, AuthMode::signed_header(*signed_token));
  if (!reply) co_return std::unexpected(http_offline_error(reply.error()));

  if (reply->status >= 200 && reply->status < 300) {
    if (auto token = auth_parse_token_reply(reply->body)) {
      auto stored = auth_store_unless_signed_out(
          app, generation, [&](TokenRecord& record) -> std::expected<void, CommandError> {
            // The new refresh token is kept before the access token that came with it.
            auto rotated = reply->body.find("refreshToken");
            if (rotated != reply->body.end() && rotated->is_string()) {
              auto written = credential_set(scope, kEntryRefresh, rotated->get_ref<const std::string&>());
              if (!written) return std::unexpected(command_error_from_keyring(written.error().description));
            }
            if (record.session) record.session->access_token_expires_at = token->expires_at;
            record.token = *token;
            record.last_refresh = base::mono_now();
            return {};
          });
      if (!stored) co_return std::unexpected(std::move(stored.error()));
      log::info(kAuthLogTarget, "access token refreshed");
      co_return *token;
    }
  } else if (reply->status == 400 || reply->status == 401) {
    // Refused for a sign-in that has already ended; the store may hold a newer one by now.
    if (auth_session_generation(app) != generation) co_return std::unexpected(auth_signed_out_error());
    auth_sign_out_locally(app, kSignOutRefreshFailed);
    co_return std::unexpected(auth_signed_out_error());
  }
  co_return std::unexpected(command_error_offline());
}

void auth_establish_session_in(const CredentialScope& scope, TokenRecord& record, SessionInfo session,
                               const AccessToken& token) {
  session.access_token_expires_at = token.expires_at;
  auto written = credential_set(scope, kEntrySession, session_info_to_json(session).dump());
  if (!written)
    log::warn(kAuthLogTarget, "couldn't store the session summary: {}", written.error().description);
  record.token = token;
  record.session = std::move(session);
}

void auth_establish_session(const framework::App& app, SessionInfo session, const AccessToken& token) {
  auth_establish_session_in(credential_scope(app), *auth_state(app).tokens.lock(), std::move(session), token);
}

uint64_t auth_session_generation(const framework::App& app) {
  return auth_state(app).tokens.lock()->generation;
}

std::expected<void, CommandError> auth_store_unless_signed_out(
    const framework::App& app, uint64_t generation,
    const std::function<std::expected<void, CommandError>(TokenRecord&)>& store) {
  // Checked and stored under one hold of the lock that a sign-out takes to clear everything.
  auto record = auth_state(app).tokens.lock();
  if (record->generation != generation) return std::unexpected(auth_signed_out_error());
  return store(*record);
}

void auth_on_signed_in(const framework::App& app, bool emit) {
  AuthState& state = auth_state(app);
  state.signed_in.set(true);
  if (state.hooks.quickchat_create_window) state.hooks.quickchat_create_window(app);
  if (auto flag = RefreshTaskFlag::claim()) app.runtime().spawn(auth_refresh_task(app, std::move(*flag)));
  if (emit) {
    auto session = auth_current_session(app);
    // The session keeps its members in their record order on the way to the web UI.
    nlohmann::ordered_json payload = session ? session_info_to_json(*session) : nlohmann::ordered_json();
    (void)app.emit("quorvel://signed-in", payload);
  }
}

void auth_sign_out_locally(const framework::App& app, std::string_view reason) {
  AuthState& state = auth_state(app);
  const CredentialScope scope = credential_scope(app);
  bool had_refresh = false;
  bool was_up = false;
  {
    // One hold of the token lock: a refresh in flight sees the new generation, and of two sign-outs at once
    // only the first finds the flag up or a refresh token stored.
    auto record = state.tokens.lock();
    ++record->generation;
    auto stored = credential_get(scope, kEntryRefresh);
    had_refresh = stored && stored->has_value();
    record->token.reset();
    record->session.reset();
    for (std::string_view entry : {kEntryRefresh, kEntrySession, kEntrySessionToken, kEntryCacheKey})
      credential_delete(scope, entry);
    was_up = state.signed_in.exchange(false);
  }
  if (state.hooks.badge_set_count) state.hooks.badge_set_count(app, 0);
  app.state<notify::NotifyState>().latest.lock()->clear();
  if (state.hooks.tray_request_refresh) state.hooks.tray_request_refresh(app);
  if (state.hooks.quickchat_hide_window) state.hooks.quickchat_hide_window(app);

  if (!had_refresh && !was_up && reason != kSignOutUser) return;
  log::info(kAuthLogTarget, "signed out ({})", reason);
  json message = reason == kSignOutUser ? json() : json(kSignedOutMessage);
  (void)app.emit("quorvel://signed-out", json{{"message", message}, {"reason", reason}});
}

boost::asio::awaitable<void> auth_restore_at_launch(framework::App app, std::optional<SessionInfo> session) {
  auth_state(app).tokens.lock()->session = std::move(session);
  auto token = co_await auth_ensure_access_token(app, kTokenMarginMs);
  if (!token) {
    log::info(kAuthLogTarget, "couldn't refresh at launch ({}); will retry", token.error().code);
    co_return;
  }
  if (!*token) co_return;
  auth_on_signed_in(app, false);
}

bool auth_spawn_launch_restore(const framework::App& app) {
  const CredentialScope scope = credential_scope(app);
  auto refresh = credential_get(scope, kEntryRefresh);
  if (!refresh || !*refresh) return false;
  std::optional<SessionInfo> session;
  if (auto stored = credential_get(scope, kEntrySession); stored && *stored) {
    if (auto parsed = session_info_parse(**stored)) session = std::move(*parsed);
  }
  app.runtime().spawn(auth_restore_at_launch(app, std::move(session)));
  return true;
}

}  // namespace quorvel
