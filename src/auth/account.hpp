#pragma once

// The account operations the web UI and the tray ask for once signed in: signing out (revoking the refresh
// token at the service first), moving to another company, and handing out an access token.
//
// Each runs as a task on the runtime. The two that use the stored refresh token hold the refresh lock while
// they do, so that no token refresh rotates it or stores a token under them.

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "src/auth/session.hpp"
#include "src/auth/tokens.hpp"
#include "src/error.hpp"

namespace quorvel {

// Revokes the stored refresh token at the service (whatever the service answers), then signs out locally
// with the reason "USER_SIGN_OUT". Never fails.
boost::asio::awaitable<void> auth_revoke_and_sign_out(framework::App app);

// Moves the session to `company_id` (and `company_name` when given): "signed_out", "keyring", "offline",
// "company" (any refusal by the service), "internal" (a reply without a token), or the token errors. On
// success stores "last-company-id", reconnects the event stream and restarts Drive in the background.
boost::asio::awaitable<std::expected<SessionInfo, CommandError>> auth_switch_company(
    framework::App app, std::string company_id, std::optional<std::string> company_name);

// A token valid for more than a minute (`force_refresh`: a new one, unless one was stored under 5 s ago);
// nothing when nobody is signed in.
boost::asio::awaitable<TokenResult> auth_get_access_token(framework::App app, bool force_refresh);

}  // namespace quorvel
