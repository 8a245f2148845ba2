/*
 * Converts text between UTF-8, UTF-16 code units and little-endian UTF-16 bytes, and trims,
 * lower-cases and compares it. Every function here that decodes UTF-8 goes through next_utf8, and
 * every one that writes code points as UTF-8 goes through append_utf8, so ill-formed input turns
 * into U+FFFD the same way everywhere. is_valid_utf8 reuses utf8_lossy rather than keeping a
 * validator of its own.
 */
#include "base/text.hpp"

#include <algorithm>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace quorvel::base {

namespace {

void append_utf8(std::string& out, char32_t c) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  // The unchecked append is enough because callers pass only decoder results, which are scalar
  // values or U+FFFD; it writes one to four bytes.
  U8_APPEND_UNSAFE(bytes, length, c);
  out.append(bytes, static_cast<std::size_t>(length));
}

// The one UTF-8 decoder of the program: the code point at `i`, advancing `i` past it. An ill-formed sequence
// yields one U+FFFD for each maximal subpart, as the WHATWG Encoding Standard decodes ("\xE2\x82" is one).
char32_t next_utf8(std::string_view text, std::size_t& i) {
  // A sequence is at most four bytes, so a window of four keeps the decoder's 32-bit offsets small.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data()) + i;
  // Callers loop while i < text.size(), so the subtraction cannot wrap; the macro below consumes
  // at least one byte, so those loops always advance.
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size() - i, U8_MAX_LENGTH));
  int32_t at = 0;
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(bytes, at, length, c);
  i += static_cast<std::size_t>(at);
  return static_cast<char32_t>(c);
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The block U+2000 to U+200A is tested as a range rather than listed.
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // U16_MAX_LENGTH is two units, so a surrogate pair fits the window; an unpaired surrogate
    // comes out as U+FFFD.
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size() - i, U16_MAX_LENGTH));
    int32_t at = 0;
    UChar32 c = 0;
    U16_NEXT_OR_FFFD(text.data() + i, at, length, c);
    i += static_cast<std::size_t>(at);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::u16string utf16le_units(std::span<const uint8_t> bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // The test i + 1 < size drops an odd last byte: five bytes give two units.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_utf8(text, i);
    // Code points above U+FFFF become a surrogate pair, e.g. U+1F600 gives D83D DE00.
    if (U_IS_BMP(c)) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(U16_LEAD(c));
      out += static_cast<char16_t>(U16_TRAIL(c));
    }
  }
  return out;
}

std::vector<uint8_t> utf16le_bytes(std::u16string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2);
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  // Lossy decoding reproduces valid input byte for byte, and any bad sequence turns into EF BF BD,
  // so equality means the text was valid.
  return utf8_lossy(text) == text;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_utf8(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back over one UTF-8 sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    // Decoding from the lead byte must end exactly at `end`; a stray continuation byte or a
    // truncated sequence stops the trim, so only whole white-space characters are removed. A
    // trailing E3 80 80 (U+3000) decodes up to `end` and is dropped.
    std::size_t probe = start;
    char32_t c = next_utf8(text, probe);
    if (probe != end || !is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Only A-Z change; the bytes of multi-byte UTF-8 sequences are left as they are.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == ascii_lower(prefix);
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) append_utf8(out, next_utf8(text, i));
  return out;
}

}  // namespace quorvel::base
