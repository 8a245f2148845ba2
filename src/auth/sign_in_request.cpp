/*
 * Builds and reads the pieces of the browser sign-in: random PKCE values and their challenge, the
 * device's name, system version and record, the sign-in page address, and the errors and text
 * fields of the callback and the exchange reply. The functions share no state with one another, so
 * the sign-in calls each where it needs it.
 */
#include "src/auth/sign_in_request.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "build_settings.hpp"
#include "src/http.hpp"
#include "src/installation_id.hpp"
#include "src/os.hpp"

namespace quorvel {

namespace {

// Whether the code units pair every surrogate.
bool is_valid_utf16(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A high surrogate must be followed at once by a low one; a pair such as D83D DE00 is stepped
    // over as one, and a high surrogate as the last unit fails.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A low surrogate reached here had no high one before it.
      return false;
    }
  }
  return true;
}

}  // namespace

// The sign-in asks for 64 bytes as the verifier (86 characters) and 32 bytes as the state (43
// characters).
std::string random_base64url(std::size_t count) {
  return base::base64url_encode(base::random_bytes(count));
}

std::string code_challenge(std::string_view verifier) {
  const base::Sha256Digest digest = base::sha256(verifier);
  return base::base64url_encode(std::span<const uint8_t>(digest));
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  return base::constant_time_equal(a, b);
}

std::string device_name() {
  auto name = os().system_info.computer_name();
  // Checked before converting, so the lossy conversion never meets an unpaired surrogate and the
  // name sent is never empty.
  if (!name || name->empty() || !is_valid_utf16(*name)) return std::string(kDefaultDeviceName);
  return base::utf16_to_utf8_lossy(*name);
}

std::string device_os_version() {
  auto version = os().system_info.os_version();
  if (!version) return "windows Unknown";
  return fmt::format("windows {}.{}.{}", version->major, version->minor, version->build);
}

nlohmann::json device_record(std::string_view name) {
  return {{"appVersion", kClientVersion},
          {"deviceName", name},
          {"installationId", installation_id()},
          {"osVersion", device_os_version()},
          {"platform", "WINDOWS"}};
}

std::expected<std::string, CommandError> sign_in_browser_url(std::string_view api_base_url,
                                                             const BrowserSignIn& values) {
  // The path is joined as text before parsing, so a path on the base address stays in front of it:
  // a base ending in /v1 gives /v1/user/native-login.
  auto page = base::Url::parse(std::string(api_base_url) + "/user/native-login");
  if (!page)
    return std::unexpected(command_error_new(error_code::kInternal, "The sign-in address isn't valid."));
  const std::vector<base::QueryPair> query = {
      {"client_id", build::kOAuthClientId},
      {"redirect_uri", values.redirect_uri},
      {"state", values.state},
      {"code_challenge", values.challenge},
      {"code_challenge_method", "S256"},
      {"device_name", values.device_name},
  };
  return page->with_query_pairs(query).text();
}

CommandError sign_in_callback_error(std::string_view error) {
  // access_denied is the user declining in the browser, answered as canceled; any value not named
  // here, an empty one included, gives the generic sign-in failure.
  if (error == "access_denied") return command_error_new(error_code::kCanceled, "Sign-in was canceled.");
  if (error == "invalid_company" || error == "forbidden")
    return command_error_new(error_code::kCompany, "That company isn't available to you.");
  return sign_in_failed_error();
}

CommandError sign_in_failed_error() {
  return command_error_new(error_code::kSignIn, "Sign-in didn't finish. Try again.");
}

std::string json_text_field(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  if (found == object.end()) return {};
  if (found->is_string()) return found->get<std::string>();
  // dump gives the number's JSON text, so an id sent as 12345 reads as "12345".
  if (found->is_number()) return found->dump();
  return {};
}

}  // namespace quorvel
