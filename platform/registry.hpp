#pragma once

// The registry: keys under two hives, each key holding named values of a registry type with the bytes as
// stored. Texts are stored as Windows stores them: UTF-16 little-endian with their terminating NUL (and, for
// a multi-string, one more NUL after the last text). Key paths and value names compare without regard to
// letter case; the name "" is the key's default value. Readers must expect any bytes under any type: an
// administrator's tool may write a text of odd length or without its terminator.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace quorvel::platform {

enum class RegistryHive { local_machine, current_user };

// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER".
std::string_view hive_name(RegistryHive hive);
std::optional<RegistryHive> hive_from_name(std::string_view name);

// The type number stored with a value. Any number can be stored; the named ones are those with a meaning.
enum class RegistryType : std::uint32_t {
  none = 0,
  sz = 1,
  expand_sz = 2,
  binary = 3,
  dword = 4,
  dword_big_endian = 5,
  link = 6,
  multi_sz = 7,
  resource_list = 8,
  full_resource_descriptor = 9,
  resource_requirements_list = 10,
  qword = 11,
};

// "REG_SZ", "REG_DWORD_BIG_ENDIAN", ...; "" for a number without a name.
std::string_view registry_type_name(RegistryType type);
std::optional<RegistryType> registry_type_from_name(std::string_view name);

enum class RegistryAccess { read, read_write };

struct RegistryValue {
  RegistryType type = RegistryType::none;
  std::vector<std::uint8_t> data;

  bool operator==(const RegistryValue&) const = default;
};

// Values in the form Windows stores them. The UTF-16 overloads can carry unpaired surrogates.
RegistryValue registry_sz(std::u16string_view text);
RegistryValue registry_sz(std::string_view utf8);
RegistryValue registry_expand_sz(std::u16string_view text);
RegistryValue registry_expand_sz(std::string_view utf8);
RegistryValue registry_multi_sz(std::span<const std::u16string> texts);
RegistryValue registry_multi_sz(std::span<const std::string> utf8_texts);
RegistryValue registry_dword(std::uint32_t number);
RegistryValue registry_dword_big_endian(std::uint32_t number);
RegistryValue registry_qword(std::uint64_t number);
RegistryValue registry_binary(std::span<const std::uint8_t> bytes);

// The answer to a value query.
struct RegistryQuery {
  RegistryType type = RegistryType::none;
  // The bytes copied into the buffer; when `more_data`, the size the value needs instead.
  std::uint32_t size = 0;
  // The buffer was too small: nothing usable was copied. Grow the buffer to `size` and ask again (the
  // value may have grown meanwhile, so the answer can be `more_data` again).
  bool more_data = false;
};

// An open key. Any thread; closed when destroyed. A key deleted while open fails every call (failed).
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // Copies the value's bytes into `buffer` (see RegistryQuery). No such value: not_found.
  virtual std::expected<RegistryQuery, PlatformError> query_value(std::string_view name,
                                                                  std::span<std::uint8_t> buffer) = 0;
  // Creates or replaces the value with exactly these bytes under this type (no terminator is added).
  // The key must be open for read_write, else access_denied.
  virtual std::expected<void, PlatformError> set_value(std::string_view name, RegistryType type,
                                                       std::span<const std::uint8_t> data) = 0;
  // No such value: not_found. Needs read_write access.
  virtual std::expected<void, PlatformError> delete_value(std::string_view name) = 0;
};

// Any thread. Paths are relative to the hive, levels separated by "\", such as
// "SOFTWARE\Policies\Quorvel\Desktop"; "" is the hive itself. An empty level or a level over 255 UTF-16
// units is invalid_argument.
class Registry {
 public:
  virtual ~Registry() = default;

  // Opens an existing key. A missing key is not_found, which callers treat as "not configured".
  virtual std::expected<std::unique_ptr<RegistryKey>, PlatformError> open_key(RegistryHive hive,
                                                                              std::string_view path,
                                                                              RegistryAccess access) = 0;
  // Opens the key, creating it and every missing level above it first.
  virtual std::expected<std::unique_ptr<RegistryKey>, PlatformError> create_key(RegistryHive hive,
                                                                                std::string_view path,
                                                                                RegistryAccess access) = 0;
  // Deletes the key with everything under it. A missing key: not_found. The hive itself cannot be deleted
  // (invalid_argument).
  virtual std::expected<void, PlatformError> delete_key(RegistryHive hive, std::string_view path) = 0;
};

// Reads a whole value the way the program reads every value: query into a buffer of `initial_size` bytes,
// and while the answer is "more data", grow the buffer to the size reported and ask again.
std::expected<RegistryValue, PlatformError> read_value(RegistryKey& key, std::string_view name,
                                                       std::size_t initial_size = 2048);

}  // namespace quorvel::platform
