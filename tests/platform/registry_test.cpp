/*
 * Tests of the emulated registry against what programs see on Windows. Values are stored as raw
 * bytes under a type, and keys and value names match without regard to letter case. Reads go
 * through open key handles that use the grow-the-buffer query protocol. Helpers such as
 * registry_sz and registry_dword build values in Windows byte form, while put, put_key and get
 * reach the store directly for setup and checks. Handles keep their access rights and notice when
 * their key is deleted, and named failure switches make chosen operations fail.
 */
#include "platform/emulated/emulated_registry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace quorvel::platform::emulated {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr auto kHklm = RegistryHive::local_machine;
constexpr auto kHkcu = RegistryHive::current_user;
constexpr std::string_view kPolicy = "SOFTWARE\\Policies\\Quorvel\\Desktop";

// Opens a key with the given access, read by default. When the open fails, it records the error
// message as a test failure and returns nullptr.
std::unique_ptr<RegistryKey> open(EmulatedRegistry& registry, RegistryHive hive, std::string_view path,
                                  RegistryAccess access = RegistryAccess::read) {
  auto key = registry.open_key(hive, path, access);
  EXPECT_TRUE(key.has_value()) << (key ? "" : key.error().message);
  return key ? std::move(*key) : nullptr;
}

TEST(RegistryEncoding, ValuesAreStoredAsWindowsStoresThem) {
  std::vector<std::u16string> multi{u"a", u"bc"};
  // Each case gives a built value, its expected type and its exact bytes. Text is UTF-16
  // little-endian followed by a two-byte NUL, so "hé" gives 'h', 0, 0xE9, 0 and then 0, 0. A
  // multi-string ends each text with a NUL and adds one more NUL, so {"a", "bc"} takes twelve
  // bytes.
  struct Case {
    const char* what;
    RegistryValue value;
    RegistryType type;
    Bytes bytes;
  } cases[] = {
      {"text with its terminating NUL",
       registry_sz(std::string_view("hé")),
       RegistryType::sz,
       {'h', 0, 0xE9, 0, 0, 0}},
      {"unpaired surrogate kept as a code unit",
       registry_sz(std::u16string_view(u"a\xD800")),
       RegistryType::sz,
       {'a', 0, 0x00, 0xD8, 0, 0}},
      {"expandable text, not expanded",
       registry_expand_sz(std::string_view("%T%")),
       RegistryType::expand_sz,
       {'%', 0, 'T', 0, '%', 0, 0, 0}},
      {"multi-string: each text and one more NUL",
       registry_multi_sz(std::span<const std::u16string>(multi)),
       RegistryType::multi_sz,
       {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}},
      {"little-endian DWORD", registry_dword(0x01020304), RegistryType::dword, {4, 3, 2, 1}},
      {"big-endian DWORD",
       registry_dword_big_endian(0x01020304),
       RegistryType::dword_big_endian,
       {1, 2, 3, 4}},
      {"QWORD", registry_qword(0x0102030405060708), RegistryType::qword, {8, 7, 6, 5, 4, 3, 2, 1}},
  };
  EmulatedRegistry registry;
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.type, c.type) << c.what;
    EXPECT_EQ(c.value.data, c.bytes) << c.what;
    // What goes in through one key comes back byte for byte through another handle.
    auto writer = registry.create_key(kHkcu, "Software\\Test", RegistryAccess::read_write);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->set_value(c.what, c.value.type, c.value.data));
    auto read = read_value(*open(registry, kHkcu, "Software\\Test"), c.what);
    ASSERT_TRUE(read) << c.what;
    EXPECT_EQ(*read, c.value) << c.what;
  }
}

TEST(RegistryEncoding, UnpairedSurrogateReadsBackAsReplacementCharacter) {
  // The lone surrogate is stored as its own code unit. The lossy conversion to UTF-8 turns it into
  // U+FFFD, whose UTF-8 bytes are EF BF BD.
  auto value = registry_sz(std::u16string_view(u"x\xDC00y"));
  auto units = base::utf16le_units(value.data);
  // The stored text ends with its NUL, which is dropped before the conversion.
  ASSERT_EQ(units.back(), u'\0');
  units.pop_back();
  EXPECT_EQ(base::utf16_to_utf8_lossy(units), "x\xEF\xBF\xBDy");
}

TEST(RegistryQueryProtocol, TooSmallBufferAnswersMoreDataWithTheSizeNeeded) {
  EmulatedRegistry registry;
  Bytes big(3001);
  // Multiplying the index by 7 and keeping the low byte gives bytes that vary along the buffer, so
  // a shifted or truncated copy would not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  registry.put(kHklm, kPolicy, "Big", RegistryValue{RegistryType::binary, big});
  auto key = open(registry, kHklm, kPolicy);

  // A 2048-byte buffer is too small for the 3001-byte value. The query still succeeds, sets
  // more_data and reports the full size and type, and a second query with a buffer of that size
  // gets every byte.
  std::vector<std::uint8_t> buffer(2048);
  auto first = key->query_value("Big", buffer);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->more_data);
  EXPECT_EQ(first->size, 3001u);
  EXPECT_EQ(first->type, RegistryType::binary);

  buffer.resize(first->size);
  auto second = key->query_value("Big", buffer);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->more_data);
  EXPECT_EQ(second->size, 3001u);
  EXPECT_EQ(buffer, big);

  // The whole loop, as the program reads: 2048 bytes first, then the size reported.
  auto whole = read_value(*key, "Big");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->data, big);
  auto small = read_value(*key, "Big", 0);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->data, big);
}

TEST(RegistryRawBytes, AnyBytesUnderAnyTypeReadBackUnchanged) {
  // Values stored with put bypass every encoding rule. Odd lengths, missing or extra terminators,
  // a short DWORD, a type number with no enumerator and empty data all read back exactly as
  // stored.
  struct Case {
    const char* name;
    RegistryValue value;
  } cases[] = {
      {"odd length text", {RegistryType::sz, {'a', 0, 'b'}}},
      {"text without terminator", {RegistryType::sz, {'a', 0, 'b', 0}}},
      {"text with trailing NULs", {RegistryType::sz, {'a', 0, 0, 0, 0, 0, 0, 0}}},
      {"short DWORD", {RegistryType::dword, {1, 0}}},
      {"unknown type number", {static_cast<RegistryType>(12), {1, 2, 3}}},
      {"empty", {RegistryType::sz, {}}},
  };
  EmulatedRegistry registry;
  for (const auto& c : cases) registry.put(kHklm, kPolicy, c.name, c.value);
  auto key = open(registry, kHklm, kPolicy);
  for (const auto& c : cases) {
    auto read = read_value(*key, c.name);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(*read, c.value) << c.name;
  }
}

TEST(RegistryKeys, PathsAndValueNamesIgnoreLetterCase) {
  EmulatedRegistry registry;
  registry.put(kHklm, kPolicy, "ApiBaseUrl", registry_sz(std::string_view("https://h")));
  // The path and the value name differ from the stored ones only in letter case, and they still
  // match.
  auto key = open(registry, kHklm, "software\\POLICIES\\quorvel\\desktop");
  auto value = read_value(*key, "APIBASEURL");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, registry_sz(std::string_view("https://h")));
  EXPECT_FALSE(registry.key_exists(kHkcu, kPolicy)) << "hives are separate";
}

TEST(RegistryKeys, MissingKeysAndValuesAreNotFound) {
  EmulatedRegistry registry;
  auto missing = registry.open_key(kHklm, kPolicy, RegistryAccess::read);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, PlatformErrorCode::not_found);

  // put_key makes an empty key, so the open succeeds and only the value query answers not_found.
  registry.put_key(kHklm, kPolicy);
  auto key = open(registry, kHklm, kPolicy);
  std::vector<std::uint8_t> buffer(16);
  auto value = key->query_value("AutoUpdate", buffer);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().code, PlatformErrorCode::not_found);

  // A doubled backslash, which leaves an empty segment, a leading or trailing backslash, and a
  // 256-character path are all refused as invalid_argument.
  for (const std::string& bad :
       {std::string("a\\\\b"), std::string("\\a"), std::string("a\\"), std::string(256, 'k')}) {
    auto invalid = registry.open_key(kHklm, bad, RegistryAccess::read);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().code, PlatformErrorCode::invalid_argument) << bad.size();
  }
}

TEST(RegistryKeys, CreateWritesThroughReadWriteKeysOnly) {
  EmulatedRegistry registry;
  // create_key also makes the missing keys along the path, which is why Software\Classes can be
  // opened further down.
  auto created = registry.create_key(kHkcu, "Software\\Classes\\AppUserModelId\\com.quorvel.desktop",
                                     RegistryAccess::read_write);
  ASSERT_TRUE(created);
  ASSERT_TRUE(
      (*created)->set_value("DisplayName", RegistryType::sz, registry_sz(std::string_view("Quorvel")).data));
  EXPECT_EQ(registry.get(kHkcu, "Software\\Classes\\AppUserModelId\\com.quorvel.desktop", "DisplayName"),
            registry_sz(std::string_view("Quorvel")));

  // A handle opened for read refuses writes and deletions with access_denied, even though the key
  // exists.
  auto reader = open(registry, kHkcu, "Software\\Classes");
  auto refused = reader->set_value("x", RegistryType::dword, registry_dword(1).data);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, PlatformErrorCode::access_denied);
  EXPECT_EQ(reader->delete_value("x").error().code, PlatformErrorCode::access_denied);
}

TEST(RegistryKeys, DeletedKeyFailsThroughHandlesStillOpen) {
  EmulatedRegistry registry;
  registry.put(kHkcu, "Software\\A\\B", "v", registry_dword(1));
  auto inner = open(registry, kHkcu, "Software\\A\\B", RegistryAccess::read_write);
  // delete_key matches the path without regard to case and removes the subkey B with it.
  ASSERT_TRUE(registry.delete_key(kHkcu, "software\\a"));
  EXPECT_FALSE(registry.key_exists(kHkcu, "Software\\A\\B"));
  std::vector<std::uint8_t> buffer(4);
  // The handle opened before the deletion still answers calls. Its queries fail with failed rather
  // than not_found, and its writes fail without recreating the key.
  auto query = inner->query_value("v", buffer);
  ASSERT_FALSE(query);
  EXPECT_EQ(query.error().code, PlatformErrorCode::failed);
  EXPECT_FALSE(inner->set_value("v", RegistryType::dword, registry_dword(2).data));
  EXPECT_FALSE(registry.key_exists(kHkcu, "Software\\A\\B")) << "a write must not revive the key";
  // Deleting the same key again answers not_found, and an empty path is invalid_argument.
  EXPECT_EQ(registry.delete_key(kHkcu, "Software\\A").error().code, PlatformErrorCode::not_found);
  EXPECT_EQ(registry.delete_key(kHkcu, "").error().code, PlatformErrorCode::invalid_argument);
}

TEST(RegistryFailureSwitches, FailOneHiveOnlyAndForAGivenNumberOfCalls) {
  EmulatedRegistry registry;
  registry.put_key(kHklm, kPolicy);
  registry.put_key(kHkcu, kPolicy);
  PlatformError denied{PlatformErrorCode::access_denied, "denied", 5};
  // The subject is the hive's full name, so the switch leaves local-machine opens alone, and times
  // = 1 lets it fire once.
  registry.failures().fail("registry.open_key", denied, {.subject = "HKEY_CURRENT_USER", .times = 1});

  EXPECT_TRUE(registry.open_key(kHklm, kPolicy, RegistryAccess::read));
  auto failed = registry.open_key(kHkcu, kPolicy, RegistryAccess::read);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), denied);
  EXPECT_TRUE(registry.open_key(kHkcu, kPolicy, RegistryAccess::read)) << "the switch was for one call";

  // Without options the switch fails every set_value until it is cleared. create_key is
  // unaffected, and the failed write stores nothing.
  registry.failures().fail("registry.set_value", denied);
  auto key = registry.create_key(kHkcu, "Software\\X", RegistryAccess::read_write);
  ASSERT_TRUE(key);
  EXPECT_FALSE((*key)->set_value("v", RegistryType::dword, registry_dword(1).data));
  EXPECT_FALSE(registry.get(kHkcu, "Software\\X", "v")) << "a failed call changes nothing";
  registry.failures().clear("registry.set_value");
  EXPECT_TRUE((*key)->set_value("v", RegistryType::dword, registry_dword(1).data));
}

TEST(RegistryFailureSwitchesDeathTest, UnknownOperationNameStopsTheTest) {
  EmulatedRegistry registry;
  // A misspelled operation name aborts with a message naming it, so a switch can never quietly
  // match nothing.
  EXPECT_DEATH(registry.failures().fail("registry.opne_key", {}),
               "no failure switch named registry.opne_key");
}

}  // namespace
}  // namespace quorvel::platform::emulated
