#include "src/config/policy.hpp"

#include "base/text.hpp"

namespace quorvel::config {

namespace {
constexpr uint32_t kFirstUnreadableType = 12;
}

std::optional<std::string> policy_decode_text(const PolicyValue& value) {
  if (value.type != kRegSz && value.type != kRegExpandSz && value.type != kRegMultiSz) return std::nullopt;
  std::string text = base::utf16_to_utf8_lossy(base::utf16le_units(value.data));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (value.type == kRegMultiSz) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

std::optional<bool> policy_decode_switch(const PolicyValue& value) {
  if (value.type >= kFirstUnreadableType) return std::nullopt;
  const auto& d = value.data;
  // Either byte order: only zero against non-zero matters.
  if ((value.type == kRegDword || value.type == kRegDwordBigEndian) && d.size() == 4) {
    return (d[0] | d[1] | d[2] | d[3]) != 0;
  }
  auto text = policy_decode_text(value);
  if (!text) return std::nullopt;
  std::string word = base::ascii_lower(base::trim_unicode_whitespace(*text));
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "no" || word == "off" || word == "false") return false;
  return std::nullopt;
}

std::optional<std::string> policy_read_string(const PolicyKeys& keys, std::string_view name) {
  for (const PolicyKey* key : keys) {
    auto value = key->query(name);
    if (!value || value->type >= kFirstUnreadableType) continue;
    if (auto text = policy_decode_text(*value)) return text;
  }
  return std::nullopt;
}

std::optional<bool> policy_read_bool(const PolicyKeys& keys, std::string_view name) {
  for (const PolicyKey* key : keys) {
    auto value = key->query(name);
    if (!value) continue;
    if (auto decided = policy_decode_switch(*value)) return decided;
  }
  return std::nullopt;
}

}  // namespace quorvel::config
