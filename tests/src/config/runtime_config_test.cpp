#include "src/config/runtime_config.hpp"

#include <map>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "build_settings.hpp"

namespace quorvel::config {
namespace {

class FakeKey : public PolicyKey {
 public:
  std::optional<PolicyValue> query(std::string_view name) const override {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  FakeKey& text(const std::string& name, std::u16string_view text, uint32_t type = kRegSz) {
    std::string bytes = base::utf16le_bytes(text);
    bytes.append(2, '\0');  // the terminating NUL the registry stores
    values[name] = PolicyValue{type, {bytes.begin(), bytes.end()}};
    return *this;
  }
  FakeKey& raw(const std::string& name, uint32_t type, std::vector<uint8_t> data) {
    values[name] = PolicyValue{type, std::move(data)};
    return *this;
  }
  FakeKey& dword(const std::string& name, uint32_t value) {
    return raw(name, kRegDword,
               {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
  }
  std::map<std::string, PolicyValue> values;
};

TEST(Policy, DecodesTextsAsStored) {
  // A lone high surrogate, a MULTI_SZ with its double terminator, and extra NULs at the end.
  EXPECT_EQ(policy_decode_text({kRegSz, {'a', 0, 0x00, 0xD8, 'b', 0, 0, 0, 0, 0}}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(policy_decode_text({kRegMultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}}), "a\nb");
  EXPECT_EQ(policy_decode_text({kRegExpandSz, {'%', 0, 'X', 0, '%', 0}}), "%X%");
  EXPECT_EQ(policy_decode_text({kRegDword, {1, 0, 0, 0}}), std::nullopt);
}

TEST(Policy, SwitchEncodings) {
  struct Case {
    PolicyValue value;
    std::optional<bool> expected;
  };
  auto text = [](std::u16string_view t) {
    std::string b = base::utf16le_bytes(t);
    return PolicyValue{kRegSz, {b.begin(), b.end()}};
  };
  const Case cases[] = {
      {{kRegDword, {0, 0, 0, 0}}, false},
      {{kRegDword, {0, 1, 0, 0}}, true},
      {{kRegDwordBigEndian, {0, 0, 0, 1}}, true},
      {{kRegDword, {1, 0, 0}}, std::nullopt},  // not exactly four bytes
      {{kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}}, std::nullopt},
      {{12, {1, 0, 0, 0}}, std::nullopt},
      {text(u"  Yes\t"), true},
      {text(u"OFF"), false},
      {text(u"\u00a0true\u3000"), true},
      {text(u"enabled"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_decode_switch(c.value), c.expected);
}

TEST(RuntimeConfig, NoPolicyGivesBuiltInValues) {
  auto config = runtime_config_build({}, "beta", std::nullopt);
  EXPECT_EQ(config.api_base_url, build::kApiBaseUrl);
  EXPECT_EQ(config.update_channel, "beta");
  EXPECT_TRUE(config.managed.empty());
  EXPECT_EQ(runtime_config_to_json(config)["launchAtLogin"], nullptr);
  auto json = runtime_config_to_json(config);
  std::vector<std::string> order;
  for (const auto& item : json.items()) order.push_back(item.key());
  EXPECT_EQ(order, (std::vector<std::string>{"apiBaseUrl", "wsBaseUrl", "webBaseUrl", "appsUrl",
                                             "appViewerUrl", "sandboxUrl", "autoUpdate", "updateChannel",
                                             "launchAtLogin", "notificationsEnabled", "quickChatEnabled",
                                             "allowServerChange", "driveIntegrationDisabled", "managed"}));
}

TEST(RuntimeConfig, MachineKeyDecidesBeforeUserKey) {
  FakeKey machine, user;
  machine.dword("AutoUpdate", 0);
  user.dword("AutoUpdate", 1);
  auto config = runtime_config_build({&machine, &user}, "stable", std::nullopt);
  EXPECT_FALSE(config.auto_update);
  EXPECT_EQ(config.managed, std::vector<std::string>{"AutoUpdate"});

  // An undecided text or a QWORD on the machine key lets the user key decide.
  FakeKey undecided, qword;
  undecided.text("AutoUpdate", u"enabled");
  qword.raw("AutoUpdate", kRegQword, {0, 0, 0, 0, 0, 0, 0, 0});
  FakeKey user_off;
  user_off.dword("AutoUpdate", 0);
  EXPECT_FALSE(runtime_config_build({&undecided, &user_off}, "stable", std::nullopt).auto_update);
  EXPECT_FALSE(runtime_config_build({&qword, &user_off}, "stable", std::nullopt).auto_update);
}

TEST(RuntimeConfig, AddressesAndDerivedEventStream) {
  struct Case {
    std::u16string api;
    std::string expected_api;
    std::string expected_ws;
    std::vector<std::string> managed;
  };
  const Case cases[] = {
      {u"https://corp.example///", "https://corp.example", "wss://corp.example", {"ApiBaseUrl"}},
      {u"  http://corp.example:8080 ", "http://corp.example:8080", "ws://corp.example:8080", {"ApiBaseUrl"}},
      {u"HTTPS://corp.example", "HTTPS://corp.example", "wss://corp.example", {"ApiBaseUrl"}},
      {u"   ", build::kApiBaseUrl, "wss://api.quorvel.com", {}},
      {u"https://", build::kApiBaseUrl, "wss://api.quorvel.com", {}},
      {u"https:///", build::kApiBaseUrl, "wss://api.quorvel.com", {}},
  };
  for (const auto& c : cases) {
    FakeKey machine;
    machine.text("ApiBaseUrl", c.api);
    auto config = runtime_config_build({&machine}, "stable", std::nullopt);
    EXPECT_EQ(config.api_base_url, c.expected_api) << c.expected_api;
    EXPECT_EQ(config.ws_base_url, c.expected_ws) << c.expected_api;
    EXPECT_EQ(config.managed, c.managed) << c.expected_api;
  }
}

TEST(RuntimeConfig, UpdateChannelTakesOnlyExactTexts) {
  for (auto [text, expected] : {std::pair{u"beta", "beta"}, {u"Beta", "stable"}, {u"beta ", "stable"}}) {
    FakeKey machine;
    machine.text("UpdateChannel", text);
    auto config = runtime_config_build({&machine}, "stable", std::nullopt);
    EXPECT_EQ(config.update_channel, expected);
    EXPECT_EQ(config.managed.size(), std::string_view(expected) == "beta" ? 1u : 0u);
  }
}

TEST(RuntimeConfig, ManagedListsSwitchesInAppliedOrder) {
  FakeKey machine;
  machine.dword("DisableDriveIntegration", 1).dword("LaunchAtLogin", 0).dword("QuickChatEnabled", 0);
  machine.text("SandboxUrl", u"https://sandbox.corp").text("WsBaseUrl", u"wss://ws.corp");
  auto config = runtime_config_build({&machine}, "stable", std::nullopt);
  EXPECT_EQ(config.managed, (std::vector<std::string>{"WsBaseUrl", "SandboxUrl", "LaunchAtLogin",
                                                      "QuickChatEnabled", "DisableDriveIntegration"}));
  EXPECT_EQ(config.launch_at_login, false);
  EXPECT_TRUE(config.drive_integration_disabled);
  EXPECT_FALSE(config.quick_chat_enabled);
}

TEST(RuntimeConfig, ServerOverrideWhenPolicyAllows) {
  FakeKey machine;
  machine.dword("AllowServerChange", 1).text("ApiBaseUrl", u"https://policy.corp");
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
      {std::nullopt, "https://policy.corp", "wss://policy.corp"},
  };
  for (const auto& c : cases) {
    auto config = runtime_config_build({&machine}, "stable", c.server);
    EXPECT_EQ(config.api_base_url, c.api);
    EXPECT_EQ(config.ws_base_url, c.ws);
    EXPECT_EQ(config.managed, (std::vector<std::string>{"ApiBaseUrl", "AllowServerChange"}));
  }
  // Without the policy's permission the saved server is ignored.
  EXPECT_EQ(runtime_config_build({}, "stable", "https://mine.example").api_base_url, build::kApiBaseUrl);
}

}  // namespace
}  // namespace quorvel::config
