/*
 * Parses and formats UUIDs of 32 hex digits and makes random version-4 ones. parse picks the
 * spelling by length (32 bare digits, 36 hyphenated, 38 in braces or 45 with a "urn:uuid:" prefix)
 * and leaves the digit checks to parse_digits.
 */
#include "base/uuid.hpp"

#include "base/crypto.hpp"
#include "base/encoding.hpp"

namespace quorvel::base {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// 32 hex digits, with hyphens exactly after digits 8, 12, 16 and 20 when `hyphens` is set.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
  if (text.size() != (hyphens ? 36u : 32u)) return std::nullopt;
  Uuid::Bytes bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Indexes 8, 13, 18 and 23 of the 36-character text are the places after digits 8, 12, 16 and
    // 20.
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return std::nullopt;
    // Bytes start zeroed; an even digit fills the high nibble and an odd one the low: "a1" gives
    // 0xA1.
    bytes[digit / 2] = static_cast<uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  return Uuid(bytes);
}

}  // namespace

Uuid Uuid::new_v4() {
  Bytes bytes;
  random_bytes(bytes);
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10, the variant bits.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    return parse_digits(text.substr(1, 36), true);
  // Only the text is folded, so the prefix must be written in lower case; any case of "urn:uuid:"
  // in the text is accepted.
  if (text.size() == 45 && starts_with_folded(text, "urn:uuid:")) return parse_digits(text.substr(9), true);
  return std::nullopt;
}

std::string Uuid::hyphenated() const {
  const std::string hex = simple();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string Uuid::simple() const {
  return hex_lower(bytes_);
}

}  // namespace quorvel::base
