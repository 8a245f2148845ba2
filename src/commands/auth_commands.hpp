#pragma once

// The account commands that run as tasks: each reads its arguments inside its task, calls the account
// module and answers.

#include <boost/asio/awaitable.hpp>

#include "framework/bridge.hpp"
#include "src/commands/outcome.hpp"

namespace quorvel::commands {

// {"token", "expiresAt"}, or null when nobody is signed in; "forceRefresh" is an optional boolean.
boost::asio::awaitable<Outcome> auth_get_access_token(framework::Invocation& call);
// The new session.
boost::asio::awaitable<Outcome> auth_sign_in(framework::Invocation& call);
// Null, always.
boost::asio::awaitable<Outcome> auth_sign_out(framework::Invocation& call);
// "companyId" (text) and the optional "companyName"; the updated session.
boost::asio::awaitable<Outcome> auth_switch_company(framework::Invocation& call);

}  // namespace quorvel::commands
