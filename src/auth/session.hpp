#pragma once

// The records of a signed-in account: the session summary that is stored, sent to the web UI and answered by
// the sign-in commands, and the access token with its expiry.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/json_record.hpp"

namespace quorvel {

inline constexpr std::string_view kAuthLogTarget = "quorvel_desktop_lib::auth";

struct SessionInfo {
  std::string user_id;
  std::string email;
  std::string company_id;
  std::string company_name;
  std::optional<std::string> grant_id;
  // Milliseconds since 1970.
  std::optional<int64_t> access_token_expires_at;

  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// All six keys in field order ("userId", "email", "companyId", "companyName", "grantId",
// "accessTokenExpiresAt"), an absent optional as null.
nlohmann::ordered_json session_info_to_json(const SessionInfo& session);
// The strict reader of the stored form: an object whose four text keys are required and whose two optional
// keys may be absent or null (other keys skipped), or an array of the six values in field order.
std::expected<SessionInfo, base::JsonError> session_info_parse(std::string_view text);
std::expected<SessionInfo, base::JsonError> session_info_from_json(const nlohmann::json& value);

struct AccessToken {
  std::string token;
  // Milliseconds since 1970, compared with now_ms.
  int64_t expires_at = 0;

  friend bool operator==(const AccessToken&, const AccessToken&) = default;
};

// The access token of a token reply: "accessToken" a JSON string (empty allowed) and "expiresIn" a JSON
// integer above 0 within the signed 64-bit range, in seconds. Expires at now_ms plus expiresIn × 1000, held
// at the largest time when that sum would not fit. Nothing when the reply does not qualify.
std::optional<AccessToken> auth_parse_token_reply(const nlohmann::json& body);

}  // namespace quorvel
