// Seeding the emulated registry from its JSON document.

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "platform/emulated/emulated_registry.hpp"

namespace quorvel::platform::emulated {

namespace {

using nlohmann::json;

// One value, or one bare key, to store. Everything is gathered first so that the whole document
// can be checked before any write.
struct SeedValue {
  RegistryHive hive;
  std::string path;
  std::string name;
  RegistryValue value;
  // A key listed without values.
  bool key_only = false;
};

// `place` is the hive and key path, plus the value name when a value is at fault. There is no
// native error code, so 0 is used.
PlatformError bad_seed(const std::string& place, const std::string& problem) {
  return PlatformError{PlatformErrorCode::invalid_data, "registry seed: " + place + ": " + problem, 0};
}

// The JSON form of "data" depends on "type": text, a list of texts, an unsigned number, or
// hexadecimal text for binary.
std::expected<RegistryValue, std::string> seed_value(const json& entry) {
  if (!entry.is_object()) return std::unexpected("must be an object with \"type\" and \"data\"");
  auto type_member = entry.find("type");
  auto data_member = entry.find("data");
  if (type_member == entry.end() || !type_member->is_string() || data_member == entry.end())
    return std::unexpected("must be an object with \"type\" and \"data\"");
  const std::string& type = type_member->get_ref<const std::string&>();
  const json& data = *data_member;

  if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
    if (!data.is_string()) return std::unexpected(type + " data must be a text");
    const auto& text = data.get_ref<const std::string&>();
    return type == "REG_SZ" ? registry_sz(std::string_view(text))
                            : registry_expand_sz(std::string_view(text));
  }
  if (type == "REG_MULTI_SZ") {
    std::vector<std::string> texts;
    if (!data.is_array()) return std::unexpected("REG_MULTI_SZ data must be a list of texts");
    for (const auto& item : data) {
      if (!item.is_string()) return std::unexpected("REG_MULTI_SZ data must be a list of texts");
      texts.push_back(item.get<std::string>());
    }
    return registry_multi_sz(std::span<const std::string>(texts));
  }
  if (type == "REG_DWORD" || type == "REG_DWORD_BIG_ENDIAN") {
    // Negative, fractional and non-number data all fail is_number_unsigned, and the range test
    // then rejects anything wider than 32 bits.
    if (!data.is_number_unsigned() || data.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(type + " data must be a number from 0 to 4294967295");
    auto number = static_cast<std::uint32_t>(data.get<std::uint64_t>());
    return type == "REG_DWORD" ? registry_dword(number) : registry_dword_big_endian(number);
  }
  if (type == "REG_QWORD") {
    if (!data.is_number_unsigned())
      return std::unexpected("REG_QWORD data must be a number from 0 to 2^64-1");
    return registry_qword(data.get<std::uint64_t>());
  }
  if (type == "REG_BINARY") {
    std::optional<std::vector<std::uint8_t>> bytes;
    // Non-text data and text that hex_decode rejects both leave `bytes` empty and give the same
    // error.
    if (data.is_string()) bytes = base::hex_decode(data.get_ref<const std::string&>());
    if (!bytes) return std::unexpected("REG_BINARY data must be hexadecimal text");
    return registry_binary(*bytes);
  }
  return std::unexpected("unknown type \"" + type + "\"");
}

std::expected<std::vector<SeedValue>, PlatformError> seed_values(const json& document) {
  std::vector<SeedValue> values;
  if (!document.is_object()) return std::unexpected(bad_seed("document", "must be an object of hives"));
  // Objects are walked in nlohmann::json's own key order (sorted), so the error reported is the
  // first one in that order, not necessarily the first in the text.
  for (const auto& [hive_text, keys] : document.items()) {
    auto hive = hive_from_name(hive_text);
    if (!hive)
      return std::unexpected(bad_seed(hive_text, "not a hive (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER)"));
    if (!keys.is_object()) return std::unexpected(bad_seed(hive_text, "must be an object of key paths"));
    for (const auto& [path, named_values] : keys.items()) {
      std::string place = hive_text + "\\" + path;
      if (!named_values.is_object()) return std::unexpected(bad_seed(place, "must be an object of values"));
      // A path with an empty object still yields a key-only entry, so the key exists with no
      // values.
      if (named_values.empty()) values.push_back(SeedValue{*hive, path, {}, {}, true});
      for (const auto& [name, entry] : named_values.items()) {
        auto value = seed_value(entry);
        if (!value) return std::unexpected(bad_seed(place + "\\" + name, value.error()));
        values.push_back(SeedValue{*hive, path, name, std::move(*value)});
      }
    }
  }
  return values;
}

}  // namespace

std::expected<void, PlatformError> EmulatedRegistry::seed_from_json(std::string_view json_text) {
  // Parsing without exceptions returns a discarded value on malformed text instead of throwing.
  json document = json::parse(json_text, nullptr, false);
  if (document.is_discarded()) return std::unexpected(bad_seed("document", "not JSON"));
  auto values = seed_values(document);
  if (!values) return std::unexpected(values.error());
  // Every path is checked before anything is stored, so that a bad document leaves the registry as it was.
  for (const auto& seed : *values) {
    if (!is_valid_key_path(seed.path))
      return std::unexpected(
          bad_seed(std::string(hive_name(seed.hive)) + "\\" + seed.path, "invalid key path"));
  }
  for (auto& seed : *values) {
    // Each entry is stored in the gathered order. Bare keys go through put_key, and values through
    // put, which takes the value by move.
    if (seed.key_only)
      put_key(seed.hive, seed.path);
    else
      put(seed.hive, seed.path, seed.name, std::move(seed.value));
  }
  return {};
}

std::expected<void, PlatformError> EmulatedRegistry::seed_from_file(const std::filesystem::path& path) {
  // Opened in binary so that the bytes reach the JSON parser unchanged. An unopenable file reports
  // not_found, a read error reports failed, and everything else follows seed_from_json.
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::unexpected(
        PlatformError{PlatformErrorCode::not_found, "registry seed: cannot open " + path.string(), 0});
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad())
    return std::unexpected(
        PlatformError{PlatformErrorCode::failed, "registry seed: cannot read " + path.string(), 0});
  return seed_from_json(text.str());
}

}  // namespace quorvel::platform::emulated
