#pragma once

// Text helpers for UTF-8 and UTF-16 texts that come from outside (registry values, credential blobs, files).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::base {

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);
// UTF-16 code units from little-endian bytes; an odd last byte is dropped.
std::u16string utf16le_units(std::span<const uint8_t> bytes);
// UTF-8 to UTF-16; each invalid sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// Little-endian bytes of UTF-16 code units.
std::vector<uint8_t> utf16le_bytes(std::u16string_view text);
bool is_valid_utf8(std::string_view text);
// `text` with every byte sequence that is not valid UTF-8 replaced by U+FFFD (one per maximal bad sequence).
std::string utf8_lossy(std::string_view text);

// Removes Unicode white space (the White_Space property) from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);
std::string ascii_lower(std::string_view text);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

}  // namespace quorvel::base
