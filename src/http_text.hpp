#pragma once

// API calls whose reply is read as text alone: for a reader that decodes the text itself (strictly, from its
// tokens) and would otherwise pay for a parsed document it never looks at. The reply's `body` stays null; its
// effective status is the same as http_post_json's.

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "src/http.hpp"

namespace quorvel {

enum class JsonReplyForm { document, text };

// http_effective_status from the body's bytes as they came; a body whose text cannot name "statusCode"
// (neither spelled so nor written with escapes) is not parsed at all.
uint16_t http_effective_status_of_text(uint16_t http_status, std::string_view bytes);

// http_post_json and its blocking form, reading the reply into `form`.
boost::asio::awaitable<std::expected<JsonReply, std::string>> http_post_json(std::string url,
                                                                             nlohmann::json body,
                                                                             AuthMode auth,
                                                                             JsonReplyForm form);
std::expected<JsonReply, std::string> http_post_json_blocking(const HttpClient& client, std::string_view url,
                                                              const nlohmann::json& body, AuthMode auth,
                                                              std::stop_token stop, JsonReplyForm form);

}  // namespace quorvel
