#pragma once

// Byte encodings: hexadecimal, Base64 (RFC 4648 section 4, padded) and base64url without padding (section 5).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::base {

std::string hex_lower(std::span<const uint8_t> bytes);
// Lower-case hex of the first `count` bytes.
std::string hex_lower_prefix(std::span<const uint8_t> bytes, std::size_t count);
std::optional<std::vector<uint8_t>> hex_decode(std::string_view text);

std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
// Accepts the unpadded form only.
std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text);

}  // namespace quorvel::base
