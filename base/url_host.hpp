#pragma once

// The host rules of URLs with a special scheme (http, https, ws, wss, ftp, file), as browsers apply them:
// percent-decoding, domain-to-ASCII, the forbidden code points and the IPv4 spellings. Url::parse uses them;
// they are apart so they can be read and tested on their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::base {

// A domain's ASCII form: mapped, lower-cased and punycoded by the UTS #46 rules with the standard's lenient
// settings (no STD3 character rules, no hyphen or DNS length checks; bidi and joiner checks on). None when
// the domain is not valid or comes out empty.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// An IPv4 address in any of the spellings browsers take: one to four parts, each decimal, octal (a leading
// "0") or hexadecimal ("0x"), the last part filling the bytes left. None when a part is not a number, a part
// but the last exceeds 255, or the last exceeds what is left.
std::optional<uint32_t> ipv4_parse(std::string_view host);

// Whether a host is meant as an IPv4 address: its last label (a final "." aside) is all digits or a
// hexadecimal number. Such a host must then parse as one.
bool ends_in_a_number(std::string_view host);

// The host of a special URL as written between "//" and the port: a bracketed IPv6 address in its shortest
// form, a dotted-decimal IPv4 address, or an ASCII domain. None when it is none of these.
std::optional<std::string> special_host_parse(std::string_view raw);

}  // namespace quorvel::base
