#pragma once

// The authenticated service call: every call of the service's API made as the signed-in user.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "src/error.hpp"
#include "src/http.hpp"
#include "src/http_text.hpp"

namespace quorvel {

// POSTs `body` to the API base URL followed by `path` (joined as they stand) with a fresh access token. A
// reply whose effective status is 401 costs one forced refresh and one more try with the same body; whatever
// that answers is the reply. Every status comes back as a JsonReply; the errors are "signed_out" (nobody
// signed in, or the refresh token was refused), "offline" (the service was not reached) and "keyring".
// `form`: see http_text.hpp.
boost::asio::awaitable<std::expected<JsonReply, CommandError>> auth_api_request(
    framework::App app, std::string path, nlohmann::json body, JsonReplyForm form = JsonReplyForm::document);

}  // namespace quorvel
