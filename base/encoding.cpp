#include "base/encoding.hpp"

#include <sodium.h>

namespace quorvel::base {

namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The library takes no null pointers, which an empty span may hold; nothing encodes and decodes to nothing.
std::string encode64(std::span<const uint8_t> bytes, int variant) {
  if (bytes.empty()) return {};
  // The encoded length counts the terminating zero the library writes.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.pop_back();
  return out;
}

// Strict: the whole text, no white space, canonical padding and zero leftover bits, so that each byte
// string has exactly one accepted encoding.
std::optional<std::vector<uint8_t>> decode64(std::string_view text, int variant) {
  if (text.empty()) return std::vector<uint8_t>();
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        variant) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

std::string hex_lower(std::span<const uint8_t> bytes) {
  return hex_lower_prefix(bytes, bytes.size());
}

std::string hex_lower_prefix(std::span<const uint8_t> bytes, std::size_t count) {
  count = std::min(count, bytes.size());
  if (count == 0) return {};
  std::string out(count * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), count);
  out.pop_back();
  return out;
}

std::optional<std::vector<uint8_t>> hex_decode(std::string_view text) {
  if (text.empty()) return std::vector<uint8_t>();
  // One spare byte keeps the buffer non-empty for an odd length, which the library then refuses.
  std::vector<uint8_t> out(text.size() / 2 + 1);
  std::size_t length = 0;
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr) != 0 ||
      length * 2 != text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  return encode64(bytes, sodium_base64_VARIANT_ORIGINAL);
}
std::string base64_encode(std::string_view bytes) {
  return base64_encode(bytes_of(bytes));
}
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  return decode64(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64url_encode(std::span<const uint8_t> bytes) {
  return encode64(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(bytes_of(bytes));
}
std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text) {
  return decode64(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace quorvel::base
