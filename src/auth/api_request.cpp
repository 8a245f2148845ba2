/*
 * Makes one POST to the service API as the signed-in user. It gets an access token valid beyond
 * the margin, posts the body, and on a 401 forces one token refresh and posts the same body again.
 * Token failures, "nobody signed in" and an unreachable service become command errors.
 */
#include "src/auth/api_request.hpp"

#include "src/auth/state.hpp"
#include "src/auth/tokens.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel {

boost::asio::awaitable<std::expected<JsonReply, CommandError>> auth_api_request(framework::App app,
                                                                                std::string path,
                                                                                nlohmann::json body,
                                                                                JsonReplyForm form) {
  const std::string url = config_snapshot(app.state<ConfigState>()).api_base_url + path;
  auto token = co_await auth_ensure_access_token(app, kTokenMarginMs);
  if (!token) co_return std::unexpected(std::move(token.error()));
  if (!*token) co_return std::unexpected(auth_signed_out_error());

  auto reply = co_await http_post_json(url, body, AuthMode::oauth((*token)->token), form);
  if (!reply) co_return std::unexpected(http_offline_error(reply.error()));
  // Any status other than 401 is handed back as the reply, including 403 or 500. Only 401 leads to
  // the retry below.
  if (reply->status != 401) co_return std::move(*reply);

  auto fresh = co_await auth_force_refresh(app);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  if (!*fresh) co_return std::unexpected(auth_signed_out_error());
  // The retry's reply is returned even when it is 401 again. A call therefore costs at most two
  // posts and one forced refresh.
  auto again = co_await http_post_json(url, body, AuthMode::oauth((*fresh)->token), form);
  if (!again) co_return std::unexpected(http_offline_error(again.error()));
  co_return std::move(*again);
}

}  // namespace quorvel
