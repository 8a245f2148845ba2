// The stored session summary and the token reply: a summary read from any text is written and read back the
// same, and a token reply is taken only as its rules say.

#include "src/auth/session.hpp"
#include "base/json.hpp"
#include "fuzz/check.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (auto session = session_info_parse(text)) {
    const auto written = session_info_to_json(*session);
    auto again = session_info_parse(written.dump());
    FUZZ_CHECK(again && *again == *session);
    auto from_value = session_info_from_json(nlohmann::json(written));
    FUZZ_CHECK(from_value && *from_value == *session);
  }

  auto body = base::json_parse(text);
  if (!body) return 0;
  if (auto token = auth_parse_token_reply(*body)) {
    FUZZ_CHECK(body->is_object());
    FUZZ_CHECK((*body)["accessToken"].is_string() &&
               (*body)["accessToken"].get<std::string>() == token->token);
    FUZZ_CHECK((*body)["expiresIn"].is_number_integer() && (*body)["expiresIn"].get<int64_t>() > 0);
  }
  return 0;
}
