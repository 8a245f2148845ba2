/*
 * Converts between UTF-8 and UTF-16 with ICU, replacing ill-formed input with U+FFFD, and between
 * UTF-16 code units and little-endian bytes. Each ICU conversion runs twice: a first call without
 * a buffer measures the output, and a second fills a string of exactly that size.
 */
#include "platform/utf16.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace quorvel::platform {

namespace {

// The code point ICU writes in place of each ill-formed UTF-8 sequence or unpaired surrogate.
constexpr UChar32 kReplacement = 0xFFFD;

}  // namespace

std::u16string utf16_from_utf8(std::string_view text) {
  // Empty input returns before ICU is called at all.
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), kReplacement,
                       nullptr, &status);
  std::u16string out(static_cast<std::size_t>(length), u'\0');
  // ICU functions do nothing when given a failure status, and the measuring call leaves a
  // buffer-overflow error in it, so the status must be reset before the real conversion.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, &length, text.data(), static_cast<int32_t>(text.size()),
                       kReplacement, nullptr, &status);
  // Keeps only the length that the filling call reports.
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string utf8_from_utf16(std::u16string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), kReplacement,
                     nullptr, &status);
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, text.data(), static_cast<int32_t>(text.size()),
                     kReplacement, nullptr, &status);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

bool is_valid_utf8(std::string_view text) {
  if (text.empty()) return true;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  int32_t substitutions = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), kReplacement,
                       &substitutions, &status);
  // Only the substitution count decides: a lone 0xFF byte counts one substitution and answers
  // false.
  return substitutions == 0;
}

std::vector<std::uint8_t> utf16le_bytes(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    // Low byte first: U+20AC becomes AC 20.
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

std::u16string utf16_from_le_bytes(std::span<const std::uint8_t> bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // The condition i + 1 < size stops before an odd trailing byte, so three bytes yield one unit.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return text;
}

}  // namespace quorvel::platform
