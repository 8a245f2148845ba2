#include "src/auth/account.hpp"

#include <utility>

#include "base/log.hpp"
#include "build_settings.hpp"
#include "src/auth/keyring.hpp"
#include "src/auth/state.hpp"
#include "src/events/events_state.hpp"
#include "src/http.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel {

namespace {

using nlohmann::json;

CommandError company_refused_error() {
  return command_error_new(error_code::kCompany, "That company isn't available to you.");
}

CommandError switch_unfinished_error() {
  return command_error_new(error_code::kInternal, "Switching companies didn't finish.");
}

json revoke_body(const std::string& refresh_token) {
  return {{"refreshToken", refresh_token}};
}

json tenant_body(const std::string& company_id, const std::string& refresh_token) {
  return {{"clientId", build::kOAuthClientId}, {"companyId", company_id}, {"refreshToken", refresh_token}};
}

}  // namespace

boost::asio::awaitable<void> auth_revoke_and_sign_out(framework::App app) {
  // Held through the local sign-out: a refresh in flight ends first (its rotated token is the one revoked),
  // and none starts before the entries are gone.
  auto held = co_await auth_state(app).refresh_lock.lock();
  const CredentialScope scope = credential_scope(app);
  auto stored = credential_get(scope, kEntryRefresh);
  if (stored && *stored) {
    const std::string api = config_snapshot(scope.config).api_base_url;
    if (auto signed_token = co_await http_fetch_signed_token(api)) {
      auto reply = co_await http_post_json(api + "/user/oauth/revoke", revoke_body(**stored),
                                           AuthMode::signed_header(*signed_token));
      if (!reply) log::info(kAuthLogTarget, "revoke didn't reach the server; signing out locally");
    }
  }
  auth_sign_out_locally(app, kSignOutUser);
}

boost::asio::awaitable<std::expected<SessionInfo, CommandError>> auth_switch_company(
    framework::App app, std::string company_id, std::optional<std::string> company_name) {
  AuthState& auth = auth_state(app);
  // A local sign-out while the switch runs (the service revoked the session) must not be undone by it, and
  // a new sign-in must not get the old session's company.
  const uint64_t generation = auth_session_generation(app);
  auto token = co_await auth_ensure_access_token(app, kTokenMarginMs);
  if (!token) co_return std::unexpected(std::move(token.error()));
  if (!*token) co_return std::unexpected(auth_signed_out_error());

  SessionInfo session;
  {
    // From the read of the refresh token until the new token is stored: a refresh can neither rotate the
    // token the switch hands in nor store the old company's token over the new one.
    auto held = co_await auth.refresh_lock.lock();
    const CredentialScope scope = credential_scope(app);
    auto stored = credential_get(scope, kEntryRefresh);
    if (!stored) co_return std::unexpected(command_error_from_keyring(stored.error().description));
    if (!*stored) co_return std::unexpected(auth_signed_out_error());
    const std::string api = config_snapshot(scope.config).api_base_url;
    auto reply = co_await http_post_json(api + "/user/oauth/tenant", tenant_body(company_id, **stored),
                                         AuthMode::oauth((*token)->token));
    if (!reply) co_return std::unexpected(http_offline_error(reply.error()));
    if (reply->status < 200 || reply->status >= 300) co_return std::unexpected(company_refused_error());
    auto fresh = auth_parse_token_reply(reply->body);
    if (!fresh) co_return std::unexpected(switch_unfinished_error());
    auto switched = auth_store_unless_signed_out(
        app, generation, [&](TokenRecord& record) -> std::expected<void, CommandError> {
          if (auto rotated = reply->body.find("refreshToken");
              rotated != reply->body.end() && rotated->is_string()) {
            auto written = credential_set(scope, kEntryRefresh, rotated->get_ref<const std::string&>());
            if (!written) return std::unexpected(command_error_from_keyring(written.error().description));
          }
          if (!record.session) return std::unexpected(auth_signed_out_error());
          session = *record.session;
          session.company_id = company_id;
          if (company_name) session.company_name = std::move(*company_name);
          session.access_token_expires_at = fresh->expires_at;
          auth_establish_session_in(scope, record, session, *fresh);
          return {};
        });
    if (!switched) co_return std::unexpected(std::move(switched.error()));
  }
  (void)credential_set(credential_scope(app), kEntryLastCompanyId, company_id);
  if (auto* events = app.try_state<events::EventsState>()) events::events_reconnect_now(*events);
  if (auth.hooks.drive_start_in_background) auth.hooks.drive_start_in_background(app);
  co_return session;
}

boost::asio::awaitable<TokenResult> auth_get_access_token(framework::App app, bool force_refresh) {
  if (force_refresh) co_return co_await auth_force_refresh(app);
  co_return co_await auth_ensure_access_token(app, kTokenMarginMs);
}

}  // namespace quorvel
