// What a sign-in prepares and reads: PKCE values, the device's name and version, the sign-in page's address,
// the callback's errors and the reply's text fields.

#include "src/auth/sign_in_request.hpp"

#include <gtest/gtest.h>

#include "base/url.hpp"
#include "build_settings.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "platform/temp_dir.hpp"
#include "src/os.hpp"

namespace quorvel {
namespace {

using nlohmann::json;
using platform::OsVersion;

// Each test gets its own temporary folder and an emulated platform rooted in it, which ScopedOs
// installs as the process's OS. The members are built in declaration order, so the folder exists
// before the platform takes its path, and they are torn down in reverse.
class SignInRequestTest : public ::testing::Test {
 protected:
  platform::emulated::TempDir folder;
  std::unique_ptr<platform::emulated::EmulatedPlatform> system =
      *platform::emulated::EmulatedPlatform::create({.folders_root = folder.path()});
  ScopedOs scoped{system->platform()};
};

// True only when every character is a letter, digit, '-' or '_'; an empty string also passes,
// since find_first_not_of then finds nothing.
bool url_safe(const std::string& text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(SignInValues, VerifierStateAndChallenge) {
  const std::string verifier = random_base64url(64);
  const std::string state = random_base64url(32);
  // 86 and 43 are the unpadded base64url lengths of 64 and 32 bytes: 64 bytes are 21 groups of
  // three (84 characters) plus one byte (2 characters), and 32 bytes are 10 groups (40) plus two
  // bytes (3).
  EXPECT_EQ(verifier.size(), 86u);
  EXPECT_EQ(state.size(), 43u);
  EXPECT_TRUE(url_safe(verifier) && url_safe(state)) << verifier << " " << state;
  EXPECT_NE(random_base64url(32), state);
  // The example pair of the PKCE standard.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Unequal length must give false even when one text is a prefix of the other, as must a
  // difference in the last character only.
  EXPECT_TRUE(constant_time_eq("abc", "abc"));
  EXPECT_FALSE(constant_time_eq("abc", "abd"));
  EXPECT_FALSE(constant_time_eq("abc", "abcd"));
}

TEST_F(SignInRequestTest, DeviceNameFallsBackWhenTheSystemGivesNoUsableName) {
  auto& info = system->system_info();
  struct Case {
    std::optional<std::u16string> name;
    bool fails;
    std::string expected;
  };
  // An empty name, or one with an unpaired surrogate at the end or the start, falls back to the
  // fixed name, as does a lookup that fails while a name is set.
  const Case cases[] = {
      {u"desk-\u00e9", false, "desk-\u00e9"},
      {u"", false, "Quorvel desktop"},
      {std::u16string(u"pc") + char16_t(0xD800), false, "Quorvel desktop"},
      {std::u16string(1, char16_t(0xDC00)) + u"x", false, "Quorvel desktop"},
      {u"desk", true, "Quorvel desktop"},
  };
  for (const auto& c : cases) {
    info.set_computer_name(c.name);
    // The failure is armed for a single lookup, so it is spent by this case's device_name() call.
    if (c.fails)
      info.failures().fail("system_info.computer_name", {platform::PlatformErrorCode::failed, "no", 0},
                           {.times = 1});
    EXPECT_EQ(device_name(), c.expected);
  }
}

TEST_F(SignInRequestTest, DeviceRecord) {
  system->system_info().set_os_version(OsVersion{10, 0, 26100});
  json record = device_record("desk");
  // The installation id is copied from the record itself, so this comparison pins every other
  // field, and the id is checked only by its length and by staying the same below.
  EXPECT_EQ(record.dump(), json({{"appVersion", "1.0.1"},
                                 {"deviceName", "desk"},
                                 {"installationId", record["installationId"]},
                                 {"osVersion", "windows 10.0.26100"},
                                 {"platform", "WINDOWS"}})
                               .dump());
  EXPECT_EQ(record["installationId"].get<std::string>().size(), 36u);
  EXPECT_EQ(device_record("desk")["installationId"], record["installationId"]) << "one id per installation";
  // With no OS version known, the record still carries the platform prefix, followed by Unknown.
  system->system_info().set_os_version(std::nullopt);
  EXPECT_EQ(device_record("desk")["osVersion"], "windows Unknown");
}

TEST(SignInValues, BrowserUrlKeepsItsParametersInOrderAfterAnyQuery) {
  const BrowserSignIn values{"http://127.0.0.1:5000/callback", "st", "ch", "Quorvel desktop"};
  auto url = sign_in_browser_url("https://api.example.com", values);
  ASSERT_TRUE(url);
  // The redirect address is percent-encoded and the space in the device name becomes '+', with the
  // parameters in a fixed order after the client id.
  const std::string query =
      std::string("client_id=") + build::kOAuthClientId +
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&state=st&code_challenge=ch"
      "&code_challenge_method=S256&device_name=Quorvel+desktop";
  EXPECT_EQ(*url, "https://api.example.com/user/native-login?" + query);

  auto with_query = sign_in_browser_url("https://api.example.com/v2?region=eu", values);
  ASSERT_TRUE(with_query);
  EXPECT_EQ(*with_query, "https://api.example.com/v2?region=eu/user/native-login&" + query);

  // Text that does not parse as an address gives an internal command error instead of a URL.
  auto bad = sign_in_browser_url("not a url", values);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), command_error_new("internal", "The sign-in address isn't valid."));
}

TEST(SignInValues, CallbackErrors) {
  // Two server codes share the company error; any other code, including an empty one, falls to the
  // generic sign-in error.
  const std::pair<const char*, CommandError> cases[] = {
      {"access_denied", command_error_new("canceled", "Sign-in was canceled.")},
      {"invalid_company", command_error_new("company", "That company isn't available to you.")},
      {"forbidden", command_error_new("company", "That company isn't available to you.")},
      {"server_error", command_error_new("sign_in", "Sign-in didn't finish. Try again.")},
      {"", command_error_new("sign_in", "Sign-in didn't finish. Try again.")},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(sign_in_callback_error(error), expected) << error;
}

TEST(SignInValues, JsonTextField) {
  const json object = {{"s", "text"},  {"i", 42},   {"f", 1.5},
                       {"n", nullptr}, {"b", true}, {"o", json::object()}};
  // Strings come back as they are and numbers as their text; null, booleans, objects and missing
  // keys give empty text.
  const std::pair<const char*, const char*> cases[] = {{"s", "text"}, {"i", "42"}, {"f", "1.5"},   {"n", ""},
                                                       {"b", ""},     {"o", ""},   {"missing", ""}};
  for (const auto& [key, expected] : cases) EXPECT_EQ(json_text_field(object, key), expected) << key;
  // A value that is not an object, whether null or an array, also gives empty text instead of
  // failing.
  EXPECT_EQ(json_text_field(json(), "id"), "");
  EXPECT_EQ(json_text_field(json::array({1}), "id"), "");
}

}  // namespace
}  // namespace quorvel
