/*
 * Converts the account's session summary between its record and JSON, and turns a token reply into
 * an access token with an absolute expiry. Both readers share one record description, so stored
 * text and an already parsed value follow the same key rules. Writing builds an ordered object so
 * the keys come out in field order.
 */
#include "src/auth/session.hpp"

#include <limits>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace quorvel {
namespace {

const base::json::Record<SessionInfo>& session_reader() {
  // Built once, on the first call, and shared by both readers; the initialization of a
  // function-local static is thread-safe.
  static const auto reader = base::json::Record<SessionInfo>("SessionInfo")
                                 .required("userId", &SessionInfo::user_id)
                                 .required("email", &SessionInfo::email)
                                 .required("companyId", &SessionInfo::company_id)
                                 .required("companyName", &SessionInfo::company_name)
                                 .optional("grantId", &SessionInfo::grant_id)
                                 .optional("accessTokenExpiresAt", &SessionInfo::access_token_expires_at)
                                 .accept_array();
  return reader;
}

}  // namespace

nlohmann::ordered_json session_info_to_json(const SessionInfo& session) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["userId"] = session.user_id;
  out["email"] = session.email;
  out["companyId"] = session.company_id;
  out["companyName"] = session.company_name;
  out["grantId"] = base::json_or_null(session.grant_id);
  out["accessTokenExpiresAt"] = base::json_or_null(session.access_token_expires_at);
  return out;
}

std::expected<SessionInfo, base::JsonError> session_info_parse(std::string_view text) {
  return base::json::read(text, session_reader());
}

std::expected<SessionInfo, base::JsonError> session_info_from_json(const nlohmann::json& value) {
  return base::json::read_value(value, session_reader());
}

std::optional<AccessToken> auth_parse_token_reply(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  auto token = body.find("accessToken");
  auto expires_in = body.find("expiresIn");
  if (token == body.end() || !token->is_string() || expires_in == body.end()) return std::nullopt;
  int64_t seconds = 0;
  // Checked before is_number_integer, which is also true for unsigned values; nlohmann keeps a
  // parsed non-negative integer as unsigned, so a value past the signed limit is refused here
  // rather than wrapped.
  if (expires_in->is_number_unsigned()) {
    uint64_t value = expires_in->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    seconds = static_cast<int64_t>(value);
  } else if (expires_in->is_number_integer()) {
    seconds = expires_in->get<int64_t>();
  } else {
    // A float such as 3600.0 or 3600.5, or any value that is not a number, is refused.
    return std::nullopt;
  }
  if (seconds <= 0) return std::nullopt;
  // The service may answer any lifetime up to the 64-bit limit; such a token simply never expires here.
  int64_t expires_at = 0;
  int64_t lifetime_ms = 0;
  // Example: expiresIn 3600 gives 3 600 000 ms added to now_ms; a seconds value above about 9.2e15
  // already overflows the multiply.
  if (__builtin_mul_overflow(seconds, int64_t{1000}, &lifetime_ms) ||
      __builtin_add_overflow(base::now_ms(), lifetime_ms, &expires_at))
    expires_at = std::numeric_limits<int64_t>::max();
  return AccessToken{token->get<std::string>(), expires_at};
}

}  // namespace quorvel
