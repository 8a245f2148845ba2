/*
 * Builds registry values in the byte form the registry stores, converts hives and type numbers to
 * and from their names, and reads whole values. Texts become UTF-16 code units with a terminating
 * NUL, multi-strings get one more NUL, and numbers are laid out byte by byte, lowest first except
 * for the big-endian dword. read_value keeps calling RegistryKey::query_value, growing its buffer
 * to the size each answer reports, until the whole value fits.
 */
#include "platform/registry.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"

namespace quorvel::platform {

namespace {

// One table serves both directions of the name lookup, so a type number missing here has no name
// and an unknown name has no type.
constexpr std::array<std::pair<RegistryType, std::string_view>, 12> kTypeNames{{
    {RegistryType::none, "REG_NONE"},
    {RegistryType::sz, "REG_SZ"},
    {RegistryType::expand_sz, "REG_EXPAND_SZ"},
    {RegistryType::binary, "REG_BINARY"},
    {RegistryType::dword, "REG_DWORD"},
    {RegistryType::dword_big_endian, "REG_DWORD_BIG_ENDIAN"},
    {RegistryType::link, "REG_LINK"},
    {RegistryType::multi_sz, "REG_MULTI_SZ"},
    {RegistryType::resource_list, "REG_RESOURCE_LIST"},
    {RegistryType::full_resource_descriptor, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {RegistryType::resource_requirements_list, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {RegistryType::qword, "REG_QWORD"},
}};

// Adds the NUL the registry keeps after a text: u"ab" is stored as three units, a, b and NUL.
RegistryValue text_value(RegistryType type, std::u16string_view text) {
  std::u16string terminated(text);
  terminated.push_back(u'\0');
  return {type, base::utf16le_bytes(terminated)};
}

}  // namespace

std::string_view hive_name(RegistryHive hive) {
  // Every value other than local_machine answers the current-user name.
  return hive == RegistryHive::local_machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::optional<RegistryHive> hive_from_name(std::string_view name) {
  if (name == "HKEY_LOCAL_MACHINE") return RegistryHive::local_machine;
  if (name == "HKEY_CURRENT_USER") return RegistryHive::current_user;
  return std::nullopt;
}

std::string_view registry_type_name(RegistryType type) {
  // A linear scan over the twelve named types; a number outside them falls through to "".
  for (const auto& [known, name] : kTypeNames)
    if (known == type) return name;
  return "";
}

std::optional<RegistryType> registry_type_from_name(std::string_view name) {
  for (const auto& [type, known] : kTypeNames)
    if (known == name) return type;
  return std::nullopt;
}

RegistryValue registry_sz(std::u16string_view text) {
  return text_value(RegistryType::sz, text);
}
RegistryValue registry_sz(std::string_view utf8) {
  return registry_sz(base::utf8_to_utf16(utf8));
}
RegistryValue registry_expand_sz(std::u16string_view text) {
  return text_value(RegistryType::expand_sz, text);
}
RegistryValue registry_expand_sz(std::string_view utf8) {
  return registry_expand_sz(base::utf8_to_utf16(utf8));
}

// Each text ends with its own NUL, and a final NUL closes the list: {"a", "b"} becomes a, NUL, b,
// NUL, NUL, and an empty span becomes a single NUL.
RegistryValue registry_multi_sz(std::span<const std::u16string> texts) {
  std::u16string joined;
  for (const auto& text : texts) {
    joined += text;
    joined.push_back(u'\0');
  }
  joined.push_back(u'\0');
  return {RegistryType::multi_sz, base::utf16le_bytes(joined)};
}

RegistryValue registry_multi_sz(std::span<const std::string> utf8_texts) {
  std::vector<std::u16string> texts;
  texts.reserve(utf8_texts.size());
  for (const auto& text : utf8_texts) texts.push_back(base::utf8_to_utf16(text));
  return registry_multi_sz(std::span<const std::u16string>(texts));
}

// Lowest byte first: 0x12345678 is stored as 78 56 34 12.
RegistryValue registry_dword(std::uint32_t number) {
  return {RegistryType::dword,
          {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
           static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)}};
}

// Highest byte first: 0x12345678 is stored as 12 34 56 78.
RegistryValue registry_dword_big_endian(std::uint32_t number) {
  return {RegistryType::dword_big_endian,
          {static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
           static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)}};
}

RegistryValue registry_qword(std::uint64_t number) {
  RegistryValue value{RegistryType::qword, {}};
  // Eight bytes, lowest first, shifting by 0, 8, ... 56.
  for (int shift = 0; shift < 64; shift += 8)
    value.data.push_back(static_cast<std::uint8_t>(number >> shift));
  return value;
}

RegistryValue registry_binary(std::span<const std::uint8_t> bytes) {
  return {RegistryType::binary, {bytes.begin(), bytes.end()}};
}

std::expected<RegistryValue, PlatformError> read_value(RegistryKey& key, std::string_view name,
                                                       std::size_t initial_size) {
  std::vector<std::uint8_t> buffer(initial_size);
  for (;;) {
    auto answer = key.query_value(name, buffer);
    // Errors from the key, such as not_found or access_denied, pass through unchanged.
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!answer->more_data) {
      // Trims the buffer to the bytes actually copied: a 14-byte value read into 2048 bytes comes
      // back as 14 bytes.
      buffer.resize(answer->size);
      return RegistryValue{answer->type, std::move(buffer)};
    }
    // A size that does not grow the buffer would ask the same question for ever.
    if (answer->size <= buffer.size())
      return std::unexpected(PlatformError{PlatformErrorCode::failed, "the value's size is inconsistent", 0});
    // The old contents are unusable after a more_data answer, so the buffer is simply refilled
    // with zeros at the reported size. If a 5000-byte value grows to 6000 before the next query,
    // the loop runs once more.
    buffer.assign(answer->size, 0);
  }
}

}  // namespace quorvel::platform
