/*
 * Reads the administrator's values from a list of already opened policy keys. Each key is asked in
 * turn, and the first one holding a value that decodes decides. Texts are decoded from UTF-16LE
 * data. Switches come from 4-byte DWORDs or from a small set of words.
 */
#include "src/config/policy.hpp"

#include "base/text.hpp"

namespace quorvel::config {

using platform::RegistryType;
using platform::RegistryValue;

namespace {

// Type numbers from 12 up have no meaning to the program and count as unreadable.
constexpr uint32_t kFirstUnreadableType = 12;

// A missing value and any type numbered 12 or higher both give nothing, so the caller goes on to
// the next key.
std::optional<RegistryValue> read_readable(platform::RegistryKey& key, std::string_view name) {
  auto value = platform::read_value(key, name);
  if (!value || static_cast<uint32_t>(value->type) >= kFirstUnreadableType) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::unique_ptr<platform::RegistryKey> policy_key_open(platform::Registry& registry,
                                                       platform::RegistryHive hive) {
  auto key = registry.open_key(hive, kPolicyKeyPath, platform::RegistryAccess::read);
  if (!key) return nullptr;
  return std::move(*key);
}

std::optional<std::string> policy_decode_text(const RegistryValue& value) {
  if (value.type != RegistryType::sz && value.type != RegistryType::expand_sz &&
      value.type != RegistryType::multi_sz)
    return std::nullopt;
  std::string text = base::utf16_to_utf8_lossy(base::utf16le_units(value.data));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (value.type == RegistryType::multi_sz) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

std::optional<bool> policy_decode_switch(const RegistryValue& value) {
  const auto& d = value.data;
  // Either byte order: only zero against non-zero matters.
  if ((value.type == RegistryType::dword || value.type == RegistryType::dword_big_endian) && d.size() == 4) {
    // ORing the four bytes makes the test independent of byte order.
    return (d[0] | d[1] | d[2] | d[3]) != 0;
  }
  auto text = policy_decode_text(value);
  if (!text) return std::nullopt;
  // The text is trimmed and lowercased before matching: " Yes " gives true, while "2" or "enabled"
  // decide nothing.
  std::string word = base::ascii_lower(base::trim_unicode_whitespace(*text));
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "no" || word == "off" || word == "false") return false;
  return std::nullopt;
}

std::optional<std::string> policy_read_string(const PolicyKeys& keys, std::string_view name) {
  for (platform::RegistryKey* key : keys) {
    auto value = read_readable(*key, name);
    // A value that exists but does not decode as text does not stop the search; the next key is
    // asked.
    if (!value) continue;
    if (auto text = policy_decode_text(*value)) return text;
  }
  return std::nullopt;
}

std::optional<bool> policy_read_bool(const PolicyKeys& keys, std::string_view name) {
  for (platform::RegistryKey* key : keys) {
    auto value = read_readable(*key, name);
    if (!value) continue;
    // As with texts, a value that decides nothing, such as "maybe" or a DWORD of the wrong size,
    // passes the question on to the next key.
    if (auto decided = policy_decode_switch(*value)) return decided;
  }
  return std::nullopt;
}

}  // namespace quorvel::config
