/*
 * Turns the raw host of a special URL into its canonical text. special_host_parse sends a
 * bracketed host to Boost's IPv6 parser and rewrites it. Any other host is percent-decoded,
 * converted by domain_to_ascii and checked for forbidden bytes; when ends_in_a_number calls it
 * numeric, it must then parse with ipv4_parse and is written as dotted decimal. domain_to_ascii
 * lower-cases plain ASCII itself and calls ICU's UTS #46 conversion only for non-ASCII or "xn--"
 * labels, through one converter opened on first use.
 */
#include "base/url_host.hpp"

#include <unicode/uidna.h>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include <boost/url/ipv6_address.hpp>

#include "base/url.hpp"

namespace quorvel::base {

namespace {

// Bytes no domain may hold once it is in ASCII form: the code points that delimit a URL's parts, "%", and
// the controls.
bool forbidden_in_domain(char c) {
  // The length 18 keeps the leading NUL.
  constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|%", 18};
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f || kForbidden.find(c) != std::string_view::npos;
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Always returns at least one label, so callers may use back(); "a.b." gives "a", "b" and "".
std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dot = host.find('.');
    parts.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    host.remove_prefix(dot + 1);
  }
}

// One part of an IPv4 address; values past 2^32 are held at 2^32 + 1, which every later test refuses alike.
std::optional<uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" alone leaves no digits and yields 0; "08" is octal and fails on the 8.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  constexpr uint64_t kTooLarge = (uint64_t{1} << 32) + 1;
  uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    // Clamping keeps value * radix within 64 bits.
    value = std::min(value * radix + digit, kTooLarge);
  }
  return value;
}

// The lenient profile browsers use. Errors of the checks they leave off are not failures.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  // A function-local static is initialised once, even across threads; it is never closed, and a
  // null result after a failed open makes every domain that needs UTS #46 fail.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                    &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// Plain ASCII needs no mapping beyond lower case, unless a label claims to be punycode and must be checked.
bool needs_uts46(std::string_view domain) {
  if (std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return true;
  for (std::string_view label : split_labels(domain)) {
    if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' &&
        label[3] == '-')
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  if (!needs_uts46(domain)) {
    out.reserve(domain.size());
    for (char c : domain) out += lower(c);
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    out.resize(std::max<std::size_t>(domain.size() * 2, 64));
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t length =
          uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &info, &status);
      // ICU reports the needed length on overflow; the buffer is resized and the call is made once
      // more.
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(length));
        continue;
      }
      // Any error outside the ignored set, such as a failed bidi or joiner check, rejects the
      // domain.
      if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
      out.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  // An empty domain takes the ASCII path and is rejected here.
  if (out.empty()) return std::nullopt;
  return out;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_labels(host);
  // A final empty label from a trailing "." is ignored; the empty host gives false.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  // "a.0x1f" counts as numeric, while "a.bad" does not: its letters are hex digits, but without a
  // "0x" prefix radix 10 rejects them.
  return ipv4_number(last).has_value();
}

std::optional<uint32_t> ipv4_parse(std::string_view host) {
  auto parts = split_labels(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  const uint64_t last = numbers.back();
  numbers.pop_back();
  if (std::any_of(numbers.begin(), numbers.end(), [](uint64_t n) { return n > 255; })) return std::nullopt;
  if (last >= (uint64_t{1} << (8 * (4 - numbers.size())))) return std::nullopt;
  uint64_t address = last;
  for (std::size_t i = 0; i < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::optional<std::string> special_host_parse(std::string_view raw) {
  if (raw.starts_with('[')) {
    if (!raw.ends_with(']')) return std::nullopt;
    auto address = boost::urls::parse_ipv6_address(raw.substr(1, raw.size() - 2));
    if (!address) return std::nullopt;
    return fmt::format("[{}]", address->to_string());
  }
  // Decoding comes first, so "%41.com" becomes "a.com"; a "%" left undecoded, as in "%zz", or a
  // "/" decoded from "%2F" is then caught as forbidden.
  auto ascii = domain_to_ascii(percent_decode(raw));
  if (!ascii || std::any_of(ascii->begin(), ascii->end(), forbidden_in_domain)) return std::nullopt;
  if (!ends_in_a_number(*ascii)) return ascii;
  auto address = ipv4_parse(*ascii);
  if (!address) return std::nullopt;
  return fmt::format("{}.{}.{}.{}", *address >> 24, (*address >> 16) & 0xff, (*address >> 8) & 0xff,
                     *address & 0xff);
}

}  // namespace quorvel::base
