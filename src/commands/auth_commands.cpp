/*
 * Task bodies of the account commands: each reads and checks its arguments, awaits the matching
 * function of the account module, and turns an error into a refusal and a value into JSON.
 */
#include "src/commands/auth_commands.hpp"

#include "framework/args.hpp"
#include "src/auth/account.hpp"
#include "src/auth/sign_in.hpp"

namespace quorvel::commands {

boost::asio::awaitable<Outcome> auth_get_access_token(framework::Invocation& call) {
  auto force = framework::args::optional_boolean(call, "forceRefresh");
  // An unreadable forceRefresh ends the call here; an absent one becomes false below.
  if (!force) co_return bad_args(force.error());
  auto token = co_await quorvel::auth_get_access_token(call.app, force->value_or(false));
  if (!token) co_return refuse(std::move(token.error()));
  // An empty optional means nobody is signed in, and the page gets null rather than an error.
  if (!*token) co_return Answer(nullptr);
  co_return Answer{{"token", (*token)->token}, {"expiresAt", (*token)->expires_at}};
}

boost::asio::awaitable<Outcome> auth_sign_in(framework::Invocation& call) {
  auto session = co_await quorvel::auth_sign_in(call.app);
  if (!session) co_return refuse(std::move(session.error()));
  co_return session_info_to_json(*session);
}

boost::asio::awaitable<Outcome> auth_sign_out(framework::Invocation& call) {
  // Nothing the awaited call yields is read, so the answer is null once it finishes.
  co_await auth_revoke_and_sign_out(call.app);
  co_return Answer(nullptr);
}

boost::asio::awaitable<Outcome> auth_switch_company(framework::Invocation& call) {
  auto company_id = framework::args::text(call, "companyId");
  if (!company_id) co_return bad_args(company_id.error());
  auto company_name = framework::args::optional_text(call, "companyName");
  if (!company_name) co_return bad_args(company_name.error());
  auto session =
      co_await quorvel::auth_switch_company(call.app, std::move(*company_id), std::move(*company_name));
  if (!session) co_return refuse(std::move(session.error()));
  co_return session_info_to_json(*session);
}

}  // namespace quorvel::commands
