#pragma once

// The registry as an in-memory tree of keys and typed values, the same for every process object that
// shares it. Filled by the program through the Registry interface, by tests through put(), and at start
// from a JSON file (seed_from_file) of the form
//   {"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Policies\\Quorvel\\Desktop": {"AutoUpdate": {"type": "REG_DWORD",
//    "data": 0}}}, "HKEY_CURRENT_USER": {...}}
// with the types REG_SZ and REG_EXPAND_SZ (data: a text), REG_MULTI_SZ (a list of texts), REG_DWORD,
// REG_DWORD_BIG_ENDIAN and REG_QWORD (unsigned numbers) and REG_BINARY (hexadecimal text), each stored in
// the form Windows stores it.
//
// Failure switches (subject "<hive>\<path>" for keys, "<hive>\<path>\<value name>" for values):
// "registry.open_key", "registry.create_key", "registry.delete_key", "registry.query_value",
// "registry.set_value", "registry.delete_value".

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/emulated/failure_switches.hpp"
#include "platform/registry.hpp"

namespace quorvel::platform::emulated {

struct RegistryTree;

// Whether `path` is a well-formed key path: no empty level, none over 255 UTF-16 units.
bool is_valid_key_path(std::string_view path);

class EmulatedRegistry final : public Registry {
 public:
  EmulatedRegistry();
  ~EmulatedRegistry() override;

  std::expected<std::unique_ptr<RegistryKey>, PlatformError> open_key(RegistryHive hive,
                                                                      std::string_view path,
                                                                      RegistryAccess access) override;
  std::expected<std::unique_ptr<RegistryKey>, PlatformError> create_key(RegistryHive hive,
                                                                        std::string_view path,
                                                                        RegistryAccess access) override;
  std::expected<void, PlatformError> delete_key(RegistryHive hive, std::string_view path) override;

  FailureSwitches& failures();

  // For tests, acting as an administrator's tool: stores exactly these bytes under this type (any type
  // number, any length, with or without terminator), creating the key. No access check, no failure switch.
  // A malformed path stops the process (a fault of the test).
  void put(RegistryHive hive, std::string_view path, std::string_view name, RegistryValue value);
  // Creates the key (and the levels above it) without values.
  void put_key(RegistryHive hive, std::string_view path);
  std::optional<RegistryValue> get(RegistryHive hive, std::string_view path, std::string_view name) const;
  bool key_exists(RegistryHive hive, std::string_view path) const;

  // Adds the keys and values of a JSON document of the form above (replacing values of the same name).
  // A document not of that form: invalid_data naming the place, and nothing of it is stored.
  std::expected<void, PlatformError> seed_from_json(std::string_view json_text);
  // The same from a file; a file that cannot be read: not_found or failed.
  std::expected<void, PlatformError> seed_from_file(const std::filesystem::path& path);

 private:
  std::shared_ptr<RegistryTree> tree_;
};

}  // namespace quorvel::platform::emulated
