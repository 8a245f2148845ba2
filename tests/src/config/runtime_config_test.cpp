/*
 * Tests how runtime_config_build combines policy registry values and an optional saved server URL
 * into a RuntimeConfig. The Policy helper writes values into an emulated registry under the policy
 * key of either hive, then builds from whichever keys open, machine key first. policy_decode_text
 * and policy_decode_switch turn raw registry values into text or on/off, or into nullopt when the
 * value decides nothing. Each policy value that is applied is listed by name in config.managed.
 */
#include "src/config/runtime_config.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "build_settings.hpp"
#include "platform/emulated/emulated_registry.hpp"

namespace quorvel::config {
namespace {

using platform::RegistryHive;
using platform::RegistryType;
using platform::RegistryValue;

// The policy keys of an emulated registry; values are put as an administrator's tool would.
class Policy {
 public:
  // Every write goes to kPolicyKeyPath; the caller picks only the hive and the value name.
  // Returning *this allows chained calls.
  Policy& put(RegistryHive hive, std::string_view name, RegistryValue value) {
    registry_.put(hive, kPolicyKeyPath, name, std::move(value));
    return *this;
  }
  Policy& machine(std::string_view name, RegistryValue value) {
    return put(RegistryHive::local_machine, name, value);
  }
  Policy& user(std::string_view name, RegistryValue value) {
    return put(RegistryHive::current_user, name, value);
  }

  // Only keys that opened are passed on, machine before user. That order is what lets the machine
  // key decide first.
  RuntimeConfig build(std::optional<std::string> server_url = std::nullopt,
                      std::string_view channel = "stable") {
    auto machine_key = policy_key_open(registry_, RegistryHive::local_machine);
    auto user_key = policy_key_open(registry_, RegistryHive::current_user);
    PolicyKeys keys;
    if (machine_key) keys.push_back(machine_key.get());
    if (user_key) keys.push_back(user_key.get());
    return runtime_config_build(keys, channel, server_url);
  }

 private:
  platform::emulated::EmulatedRegistry registry_;
};

RegistryValue sz(std::u16string_view text) {
  return platform::registry_sz(text);
}
RegistryValue dword(uint32_t value) {
  return platform::registry_dword(value);
}
// Takes any type number and any bytes, so tests can build values with malformed lengths or unknown
// types.
RegistryValue raw(uint32_t type, std::vector<uint8_t> data) {
  return RegistryValue{static_cast<RegistryType>(type), std::move(data)};
}

TEST(Policy, DecodesTextsAsStored) {
  // A lone high surrogate, a MULTI_SZ with its double terminator, and extra NULs at the end.
  EXPECT_EQ(policy_decode_text(raw(1, {'a', 0, 0x00, 0xD8, 'b', 0, 0, 0, 0, 0})),
            "a\xEF\xBF\xBD"
            "b");
  // Type 7, the multi-string, joins its strings with a newline and ignores the double terminator.
  EXPECT_EQ(policy_decode_text(raw(7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})), "a\nb");
  // An expandable string is returned with its %X% left unexpanded.
  EXPECT_EQ(policy_decode_text(raw(2, {'%', 0, 'X', 0, '%', 0})), "%X%");
  // A DWORD is not text, so it decodes to nullopt.
  EXPECT_EQ(policy_decode_text(raw(4, {1, 0, 0, 0})), std::nullopt);
}

TEST(Policy, SwitchEncodings) {
  struct Case {
    RegistryValue value;
    std::optional<bool> expected;
  };
  // Any nonzero DWORD is on, as 256 shows, and a big-endian DWORD is read as well. Texts are
  // trimmed, including non-ASCII spaces, and matched without regard to case. Unknown words, QWORDs
  // and short DWORDs decide nothing.
  const Case cases[] = {
      {dword(0), false},
      {dword(256), true},
      {platform::registry_dword_big_endian(1), true},
      {raw(4, {1, 0, 0}), std::nullopt},  // not exactly four bytes
      {platform::registry_qword(1), std::nullopt},
      {sz(u"  Yes\t"), true},
      {sz(u"OFF"), false},
      {sz(u"\u00a0true\u3000"), true},
      {sz(u"enabled"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_decode_switch(c.value), c.expected);
}

TEST(RuntimeConfig, NoPolicyGivesBuiltInValues) {
  auto config = Policy().build(std::nullopt, "beta");
  EXPECT_EQ(config.api_base_url, build::kApiBaseUrl);
  EXPECT_EQ(config.update_channel, "beta");
  EXPECT_TRUE(config.managed.empty());
  auto json = runtime_config_to_json(config);
  // An unset launch-at-login setting is JSON null, not false.
  EXPECT_EQ(json["launchAtLogin"], nullptr);
  std::vector<std::string> order;
  for (const auto& item : json.items()) order.push_back(item.key());
  EXPECT_EQ(order, (std::vector<std::string>{"apiBaseUrl", "wsBaseUrl", "webBaseUrl", "appsUrl",
                                             "appViewerUrl", "sandboxUrl", "autoUpdate", "updateChannel",
                                             "launchAtLogin", "notificationsEnabled", "quickChatEnabled",
                                             "allowServerChange", "driveIntegrationDisabled", "managed"}));
}

TEST(RuntimeConfig, MachineKeyDecidesBeforeUserKey) {
  // The machine value 0 beats the user's 1, and the name is listed only once.
  auto config = Policy().machine("AutoUpdate", dword(0)).user("AutoUpdate", dword(1)).build();
  EXPECT_FALSE(config.auto_update);
  EXPECT_EQ(config.managed, std::vector<std::string>{"AutoUpdate"});

  // An undecided text, a QWORD or an unknown type number on the machine key lets the user key decide.
  for (const RegistryValue& machine : {sz(u"enabled"), platform::registry_qword(0), raw(12, {1, 0, 0, 0})}) {
    // The user's 0 turns auto-update off only because none of these machine values decided
    // anything.
    EXPECT_FALSE(Policy().machine("AutoUpdate", machine).user("AutoUpdate", dword(0)).build().auto_update);
  }
  // A value over the first read's 2048 bytes is read whole.
  std::u16string padded(1500, u' ');
  padded += u"no";
  EXPECT_FALSE(Policy().machine("AutoUpdate", sz(padded)).build().auto_update);
}

TEST(RuntimeConfig, AddressesAndDerivedEventStream) {
  struct Case {
    std::u16string api;
    std::string expected_api;
    std::string expected_ws;
    std::vector<std::string> managed;
  };
  // Trailing slashes and surrounding spaces are removed. http gives ws, and https in any case
  // gives wss. Forms with no host fall back to the built-in address and are not listed as managed.
  // A bare name like "corp-api" is kept, and it is also copied unchanged as the event-stream
  // address.
  const Case cases[] = {
      {u"https://corp.example///", "https://corp.example", "wss://corp.example", {"ApiBaseUrl"}},
      {u"  http://corp.example:8080 ", "http://corp.example:8080", "ws://corp.example:8080", {"ApiBaseUrl"}},
      {u"HTTPS://corp.example", "HTTPS://corp.example", "wss://corp.example", {"ApiBaseUrl"}},
      {u"   ", build::kApiBaseUrl, "wss://api.quorvel.com", {}},
      {u"https://", build::kApiBaseUrl, "wss://api.quorvel.com", {}},
      {u"https:///", build::kApiBaseUrl, "wss://api.quorvel.com", {}},
      {u"https://?x", build::kApiBaseUrl, "wss://api.quorvel.com", {}},
      {u"https://#top", build::kApiBaseUrl, "wss://api.quorvel.com", {}},
      {u"https://@", build::kApiBaseUrl, "wss://api.quorvel.com", {}},
      {u"https://:443", build::kApiBaseUrl, "wss://api.quorvel.com", {}},
      {u"https://m\u00FCnchen.de", "https://m\u00FCnchen.de", "wss://m\u00FCnchen.de", {"ApiBaseUrl"}},
      {u"corp-api", "corp-api", "corp-api", {"ApiBaseUrl"}},
      // Not a valid URL, but it names a host: kept as given.
      {u"https://%USERDOMAIN%.corp.example/",
       "https://%USERDOMAIN%.corp.example",
       "wss://%USERDOMAIN%.corp.example",
       {"ApiBaseUrl"}},
      {u"https://%PORT%@:%PORT%", build::kApiBaseUrl, "wss://api.quorvel.com", {}},
  };
  for (const auto& c : cases) {
    // Each case builds from a new registry, so only this case's value is present.
    auto config = Policy().machine("ApiBaseUrl", sz(c.api)).build();
    EXPECT_EQ(config.api_base_url, c.expected_api) << c.expected_api;
    EXPECT_EQ(config.ws_base_url, c.expected_ws) << c.expected_api;
    EXPECT_EQ(config.managed, c.managed) << c.expected_api;
  }
  // An administrator's REG_EXPAND_SZ is not expanded, and still names the web application's host.
  auto config =
      Policy().user("WebBaseUrl", platform::registry_expand_sz(u"https://%USERDOMAIN%.corp.example")).build();
  EXPECT_EQ(config.web_base_url, "https://%USERDOMAIN%.corp.example");
  EXPECT_EQ(config.managed, std::vector<std::string>{"WebBaseUrl"});
}

TEST(RuntimeConfig, UpdateChannelTakesOnlyExactTexts) {
  // Only the exact text "beta" is accepted. "Beta" and "beta " fall back to stable and are not
  // listed as managed.
  for (auto [text, expected] : {std::pair{u"beta", "beta"}, {u"Beta", "stable"}, {u"beta ", "stable"}}) {
    auto config = Policy().machine("UpdateChannel", sz(text)).build();
    EXPECT_EQ(config.update_channel, expected);
    EXPECT_EQ(config.managed.size(), std::string_view(expected) == "beta" ? 1u : 0u);
  }
}

TEST(RuntimeConfig, ManagedListsValuesInAppliedOrder) {
  auto config = Policy()
                    .machine("DisableDriveIntegration", dword(1))
                    .machine("LaunchAtLogin", dword(0))
                    .user("QuickChatEnabled", dword(0))
                    .user("SandboxUrl", sz(u"https://sandbox.corp"))
                    .machine("WsBaseUrl", sz(u"wss://ws.corp"))
                    .build();
  // managed follows the order in which values are applied, not the order they were written or the
  // hive they came from.
  EXPECT_EQ(config.managed, (std::vector<std::string>{"WsBaseUrl", "SandboxUrl", "LaunchAtLogin",
                                                      "QuickChatEnabled", "DisableDriveIntegration"}));
  EXPECT_EQ(config.launch_at_login, false);
  EXPECT_TRUE(config.drive_integration_disabled);
  EXPECT_FALSE(config.quick_chat_enabled);
}

TEST(RuntimeConfig, ServerOverrideWhenPolicyAllows) {
  Policy policy;
  // The same machine key backs every case, allowing a server change and setting the API address.
  policy.machine("AllowServerChange", dword(1)).machine("ApiBaseUrl", sz(u"https://policy.corp"));
  struct Case {
    std::optional<std::string> server;
    std::string api;
    std::string ws;
  };
  const Case cases[] = {
      {"https://mine.example/", "https://mine.example", "wss://mine.example"},
      {"http://mine.example", "https://policy.corp", "wss://policy.corp"},
      {"https://", "https://policy.corp", "wss://policy.corp"},
      {"https:///", "https://policy.corp", "wss://policy.corp"},
      {"https:// ", "https://policy.corp", "wss://policy.corp"},
      {"https://?x", "https://policy.corp", "wss://policy.corp"},
      {"https://#top", "https://policy.corp", "wss://policy.corp"},
      {"https://@", "https://policy.corp", "wss://policy.corp"},
      {"https://:443", "https://policy.corp", "wss://policy.corp"},
      {std::nullopt, "https://policy.corp", "wss://policy.corp"},
  };
  for (const auto& c : cases) {
    auto config = policy.build(c.server);
    EXPECT_EQ(config.api_base_url, c.api) << c.server.value_or("none");
    EXPECT_EQ(config.ws_base_url, c.ws) << c.server.value_or("none");
    // managed names the two policy values whether or not the saved server overrode the address.
    EXPECT_EQ(config.managed, (std::vector<std::string>{"ApiBaseUrl", "AllowServerChange"}));
  }
  // Without the policy's permission the saved server is ignored.
  EXPECT_EQ(Policy().build("https://mine.example").api_base_url, build::kApiBaseUrl);
}

}  // namespace
}  // namespace quorvel::config
