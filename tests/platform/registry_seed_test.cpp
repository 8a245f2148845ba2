/*
 * Tests of seed_from_json, which fills the emulated registry from a JSON document keyed by hive
 * name, then key path, then value name with a type and data. Each value is stored as the bytes
 * Windows uses for its type. A document that breaks any rule is refused with invalid_data and a
 * message naming where the problem is, and nothing from it is stored.
 */
#include <gtest/gtest.h>

#include "platform/emulated/emulated_registry.hpp"

namespace quorvel::platform::emulated {
namespace {

constexpr std::string_view kPolicy = "SOFTWARE\\Policies\\Quorvel\\Desktop";

TEST(RegistrySeed, EveryTypeIsStoredInItsWindowsForm) {
  EmulatedRegistry registry;
  // The largest values that fit, 4294967295 for REG_DWORD and 18446744073709551615 for REG_QWORD,
  // are accepted. A key given as an empty object still exists afterwards.
  auto seeded = registry.seed_from_json(R"({
    "HKEY_LOCAL_MACHINE": {
      "SOFTWARE\\Policies\\Quorvel\\Desktop": {
        "ApiBaseUrl": {"type": "REG_SZ", "data": "https://h"},
        "Path": {"type": "REG_EXPAND_SZ", "data": "%TEMP%"},
        "Hosts": {"type": "REG_MULTI_SZ", "data": ["a", "b"]},
        "AutoUpdate": {"type": "REG_DWORD", "data": 4294967295},
        "QuickChatEnabled": {"type": "REG_DWORD_BIG_ENDIAN", "data": 1},
        "Big": {"type": "REG_QWORD", "data": 18446744073709551615},
        "Blob": {"type": "REG_BINARY", "data": "00ff10"}
      }
    },
    "HKEY_CURRENT_USER": {"Software\\Empty": {}}
  })");
  ASSERT_TRUE(seeded) << seeded.error().message;
  auto hklm = RegistryHive::local_machine;
  EXPECT_EQ(registry.get(hklm, kPolicy, "ApiBaseUrl"), registry_sz(std::string_view("https://h")));
  EXPECT_EQ(registry.get(hklm, kPolicy, "Path"), registry_expand_sz(std::string_view("%TEMP%")));
  std::vector<std::string> hosts{"a", "b"};
  EXPECT_EQ(registry.get(hklm, kPolicy, "Hosts"), registry_multi_sz(std::span<const std::string>(hosts)));
  EXPECT_EQ(registry.get(hklm, kPolicy, "AutoUpdate"), registry_dword(0xFFFFFFFF));
  // A big-endian DWORD keeps its most significant byte first, so 1 is stored as 0, 0, 0, 1.
  EXPECT_EQ(registry.get(hklm, kPolicy, "QuickChatEnabled")->data, (std::vector<std::uint8_t>{0, 0, 0, 1}));
  EXPECT_EQ(registry.get(hklm, kPolicy, "Big"), registry_qword(0xFFFFFFFFFFFFFFFF));
  // REG_BINARY data is hex text read two digits per byte: "00ff10" gives 0x00, 0xFF, 0x10.
  EXPECT_EQ(registry.get(hklm, kPolicy, "Blob"), (RegistryValue{RegistryType::binary, {0x00, 0xFF, 0x10}}));
  EXPECT_TRUE(registry.key_exists(RegistryHive::current_user, "Software\\Empty"));
}

TEST(RegistrySeed, MalformedDocumentsAreRefusedWholeAndNameThePlace) {
  // Each case pairs a bad document with text its error message must contain: the full place
  // HKEY_CURRENT_USER\K\V, the type whose data is wrong, or the kind of problem. -1 and 4294967296
  // fall outside a DWORD, "abc" has an odd number of hex digits, and K\\L has an empty path
  // segment.
  struct Case {
    const char* json;
    const char* message_part;
  } cases[] = {
      {"not json", "not JSON"},
      {"[]", "document"},
      {R"({"HKEY_USERS": {}})", "HKEY_USERS"},
      {R"({"HKEY_CURRENT_USER": {"K": {"V": {"type": "REG_DWORD", "data": -1}}}})",
       "HKEY_CURRENT_USER\\K\\V"},
      {R"({"HKEY_CURRENT_USER": {"K": {"V": {"type": "REG_DWORD", "data": 4294967296}}}})", "REG_DWORD"},
      {R"({"HKEY_CURRENT_USER": {"K": {"V": {"type": "REG_DWORD", "data": "1"}}}})", "REG_DWORD"},
      {R"({"HKEY_CURRENT_USER": {"K": {"V": {"type": "REG_SZ", "data": 1}}}})", "REG_SZ"},
      {R"({"HKEY_CURRENT_USER": {"K": {"V": {"type": "REG_MULTI_SZ", "data": ["a", 1]}}}})", "REG_MULTI_SZ"},
      {R"({"HKEY_CURRENT_USER": {"K": {"V": {"type": "REG_BINARY", "data": "abc"}}}})", "REG_BINARY"},
      {R"({"HKEY_CURRENT_USER": {"K": {"V": {"type": "REG_LINK", "data": ""}}}})", "unknown type"},
      {R"({"HKEY_CURRENT_USER": {"K": {"V": {"data": 1}}}})", "\"type\""},
      {R"({"HKEY_CURRENT_USER": {"K\\\\L": {"V": {"type": "REG_DWORD", "data": 1}}}})", "invalid key path"},
  };
  for (const auto& c : cases) {
    // A fresh registry for each case keeps one refusal from affecting the next.
    EmulatedRegistry registry;
    auto seeded = registry.seed_from_json(c.json);
    ASSERT_FALSE(seeded) << c.json;
    EXPECT_EQ(seeded.error().code, PlatformErrorCode::invalid_data) << c.json;
    EXPECT_NE(seeded.error().message.find(c.message_part), std::string::npos)
        << c.json << " -> " << seeded.error().message;
  }

  // A good hive is not stored when another part of the document is bad.
  EmulatedRegistry registry;
  ASSERT_FALSE(registry.seed_from_json(R"({
    "HKEY_CURRENT_USER": {"Good": {"V": {"type": "REG_DWORD", "data": 1}}},
    "HKEY_LOCAL_MACHINE": {"Bad": {"V": {"type": "REG_DWORD", "data": -1}}}})"));
  // The current-user part was valid but is absent, so the whole document is checked before any of
  // it is stored.
  EXPECT_FALSE(registry.key_exists(RegistryHive::current_user, "Good"));
}

}  // namespace
}  // namespace quorvel::platform::emulated
