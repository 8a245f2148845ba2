#pragma once

// Conversions between the program's UTF-8 texts and the UTF-16 that Windows stores (registry texts,
// credential secrets, names measured against the system's limits).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform {

// Each ill-formed UTF-8 sequence becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);
// Each unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);
bool is_valid_utf8(std::string_view text);

// The code units as little-endian bytes, two per unit, nothing added.
std::vector<std::uint8_t> utf16le_bytes(std::u16string_view text);
// The code units of little-endian bytes; an odd last byte is dropped.
std::u16string utf16_from_le_bytes(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::platform
