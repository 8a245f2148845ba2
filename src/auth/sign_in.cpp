#include "src/auth/sign_in.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/url.hpp"
#include "build_settings.hpp"
#include "runtime/runtime.hpp"
#include "src/auth/keyring.hpp"
#include "src/auth/sign_in_request.hpp"
#include "src/auth/state.hpp"
#include "src/auth/tokens.hpp"
#include "src/events/events_state.hpp"
#include "src/http.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/security/external.hpp"
#include "src/windows/main_window.hpp"

namespace quorvel {

namespace {

using nlohmann::json;
using QueryResult = std::expected<std::string, CommandError>;
struct SignedIn {
  SessionInfo session;
  AccessToken token;
  std::string refresh_token;
};

constexpr std::chrono::milliseconds kCancelLook{500};

CommandError canceled_error() {
  return command_error_new(error_code::kCanceled, "Sign-in was canceled.");
}
CommandError timeout_error() {
  return command_error_new(error_code::kTimeout, "Sign-in timed out. Try again.");
}
CommandError stopped_error() {
  return command_error_new(error_code::kInternal, "Sign-in stopped unexpectedly.");
}

std::string query_of(std::string_view url) {
  const auto question = url.find('?');
  return question == std::string_view::npos ? std::string() : std::string(url.substr(question + 1));
}

// The loopback wait; a wait that ends by an exception other than the task's own abort is a fault of the
// sign-in, answered as such.
boost::asio::awaitable<QueryResult> wait_on_loopback(std::unique_ptr<LoopbackServer> server,
                                                     std::shared_ptr<std::atomic<bool>> canceled) {
  try {
    co_return co_await auth_callback_server_task(std::move(server), std::move(canceled));
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) throw;
  } catch (...) {
  }
  co_return std::unexpected(stopped_error());
}

boost::asio::awaitable<QueryResult> wait_on_link(runtime::OneShotReceiver<std::string> link) {
  auto got = co_await runtime::timeout(kSignInWait, link.receive());
  if (!got) co_return std::unexpected(timeout_error());
  if (!*got) co_return std::unexpected(canceled_error());
  co_return query_of(**got);
}

// Puts this sign-in into the pending slot; an older one that still waits is canceled.
void install_pending(AuthState& auth, PendingSignIn mine) {
  std::optional<PendingSignIn> older = std::exchange(*auth.pending.lock(), std::move(mine));
  // Dropped outside the lock: closing its deep-link sender wakes its wait.
  if (older) older->canceled->store(true);
}

// Empties the slot when it still holds this sign-in: a newer sign-in's record stays where it is.
void leave_pending(AuthState& auth, const std::shared_ptr<std::atomic<bool>>& canceled) {
  std::optional<PendingSignIn> mine;
  {
    auto slot = auth.pending.lock();
    if (*slot && (*slot)->canceled == canceled) mine = std::exchange(*slot, std::nullopt);
  }
}

SessionInfo session_from_reply(const json& reply, const AccessToken& token) {
  static const json kNull;
  auto member = [&](const char* key) -> const json& {
    auto found = reply.find(key);
    return found == reply.end() ? kNull : *found;
  };
  const json& user = member("user");
  const json& company = member("company");
  const json& grant = member("grantId");
  return SessionInfo{json_text_field(user, "id"),
                     json_text_field(user, "email"),
                     json_text_field(company, "id"),
                     json_text_field(company, "name"),
                     grant.is_string() ? std::optional(grant.get<std::string>()) : std::nullopt,
                     token.expires_at};
}

// Steps after the browser came back: the state, the callback's error, the code, then the exchange.
boost::asio::awaitable<std::expected<SignedIn, CommandError>> exchange(framework::App app, std::string query,
                                                                       std::string api, std::string state,
                                                                       std::string verifier,
                                                                       std::string redirect_uri,
                                                                       std::string name) {
  auto params = base::form_map(query);
  auto given = params.find("state");
  if (given == params.end() || !constant_time_eq(given->second, state))
    co_return std::unexpected(sign_in_failed_error());
  if (auto error = params.find("error"); error != params.end())
    co_return std::unexpected(sign_in_callback_error(error->second));
  auto code = params.find("code");
  if (code == params.end()) co_return std::unexpected(sign_in_failed_error());

  auto signed_token = co_await http_fetch_signed_token(api);
  if (!signed_token) co_return std::unexpected(http_offline_error(signed_token.error()));
  auto device = co_await app.runtime().spawn_blocking([&] { return device_record(name); });
  if (!device) co_return std::unexpected(stopped_error());
  json body = {{"clientId", build::kOAuthClientId},
               {"code", code->second},
               {"codeVerifier", verifier},
               {"device", std::move(*device)},
               {"redirectUri", redirect_uri}};
  auto reply = co_await http_post_json(api + "/user/oauth/code", std::move(body),
                                       AuthMode::signed_header(*signed_token));
  if (!reply) co_return std::unexpected(http_offline_error(reply.error()));
  if (reply->status < 200 || reply->status >= 300) {
    log::warn(kAuthLogTarget, "code exchange failed with status {}", reply->status);
    co_return std::unexpected(sign_in_failed_error());
  }
  auto token = auth_parse_token_reply(reply->body);
  auto refresh = reply->body.is_object() ? reply->body.find("refreshToken") : reply->body.end();
  if (!token || refresh == reply->body.end() || !refresh->is_string())
    co_return std::unexpected(sign_in_failed_error());
  co_return SignedIn{session_from_reply(reply->body, *token), *token, refresh->get<std::string>()};
}

// Stores what the sign-in obtained. A refresh or a company switch in flight still carries the previous
// user's refresh token: the new generation makes it drop its reply instead of storing it over the new user's
// or signing the new user out.
std::expected<void, CommandError> store_sign_in(const framework::App& app, const SignedIn& done) {
  const CredentialScope scope = credential_scope(app);
  // One hold of the token lock: a local sign-out lands wholly before or after the stores.
  auto record = auth_state(app).tokens.lock();
  if (auto stored = credential_set(scope, kEntryRefresh, done.refresh_token); !stored)
    return std::unexpected(command_error_from_keyring(stored.error().description));
  ++record->generation;
  log::info(kAuthLogTarget, "signed in (grant {})", done.session.grant_id.value_or("-"));
  auth_establish_session_in(scope, *record, done.session, done.token);
  return {};
}

// What a finished sign-in changes for the rest of the program.
void signed_in(const framework::App& app) {
  auth_on_signed_in(app, true);
  windows::window_show_main(app);
  // The event stream connects at once instead of finishing a back-off; an open connection is left alone.
  if (auto* events = app.try_state<events::EventsState>()) {
    events->attempt.store(0);
    events->retry.notify();
  }
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, CommandError>> auth_callback_server_task(
    std::unique_ptr<LoopbackServer> server, std::shared_ptr<std::atomic<bool>> canceled) {
  const base::Instant deadline = base::mono_now() + kSignInWait;
  if (canceled->load()) co_return std::unexpected(canceled_error());
  for (;;) {
    if (base::mono_now() >= deadline) co_return std::unexpected(timeout_error());
    auto query = co_await runtime::timeout(kCancelLook, server->callback().receive());
    if (query) {
      if (!*query) co_return std::unexpected(stopped_error());
      co_return std::move(**query);
    }
    if (canceled->load()) co_return std::unexpected(canceled_error());
  }
}

boost::asio::awaitable<std::expected<SessionInfo, CommandError>> auth_sign_in(framework::App app) {
  AuthState& auth = auth_state(app);
  auto canceled = std::make_shared<std::atomic<bool>>(false);
  const std::string verifier = random_base64url(64);
  const std::string state = random_base64url(32);
  const std::string challenge = code_challenge(verifier);
  const std::string api = config_snapshot(app.state<ConfigState>()).api_base_url;
  const SignInOptions options = auth.sign_in_options;

  std::unique_ptr<LoopbackServer> server;
  std::optional<runtime::OneShotReceiver<std::string>> link;
  PendingSignIn pending{canceled, std::nullopt};
  std::string redirect_uri;
  auto bound = options.loopback_bind_fails
                   ? std::unexpected(std::string("refused"))
                   : LoopbackServer::bind(LoopbackOptions{options.loopback_read_timeout});
  if (bound) {
    server = std::move(*bound);
    redirect_uri = fmt::format("http://127.0.0.1:{}/callback", server->port());
  } else {
    log::warn(kAuthLogTarget, "loopback bind failed; using the quorvel://auth/callback fallback");
    auto [sender, receiver] = runtime::one_shot<std::string>();
    pending.callback.emplace(std::move(sender));
    link.emplace(std::move(receiver));
    redirect_uri = kFallbackRedirectUri;
  }
  install_pending(auth, std::move(pending));

  const std::string name = device_name();
  auto url = sign_in_browser_url(api, BrowserSignIn{redirect_uri, state, challenge, name});
  if (!url) co_return std::unexpected(url.error());
  if (!security::open_in_browser(app, *url))
    co_return std::unexpected(command_error_new(error_code::kInternal, "Your browser couldn't be opened."));

  // Not a conditional expression: g++ 12 mishandles a co_await in each of its branches.
  QueryResult query;
  if (server) {
    query = co_await wait_on_loopback(std::move(server), canceled);
  } else {
    query = co_await wait_on_link(std::move(*link));
  }
  if (!query) co_return std::unexpected(query.error());
  leave_pending(auth, canceled);

  auto done = co_await exchange(app, std::move(*query), api, state, verifier, redirect_uri, name);
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (auto stored = store_sign_in(app, *done); !stored) co_return std::unexpected(std::move(stored.error()));
  signed_in(app);
  co_return std::move(done->session);
}

bool auth_deliver_callback_to(AuthState& auth, const std::string& url) {
  std::optional<runtime::OneShotSender<std::string>> sender;
  {
    auto pending = auth.pending.lock();
    if (!*pending || !(*pending)->callback) return false;
    // Out of the slot first: whatever the send gives, a sign-in is never answered twice.
    sender = std::exchange((*pending)->callback, std::nullopt);
  }
  return sender->send(url);
}

void auth_deliver_callback(const framework::App& app, const std::string& url) {
  if (auth_deliver_callback_to(auth_state(app), url)) return;
  log::info(log::kRoot, "ignored an auth callback with no sign-in waiting");
}

void auth_cancel_sign_in(AuthState& auth) {
  std::optional<PendingSignIn> pending = std::exchange(*auth.pending.lock(), std::nullopt);
  // Released outside the lock: dropping the sender wakes the waiting sign-in.
  if (pending) pending->canceled->store(true);
}

}  // namespace quorvel
