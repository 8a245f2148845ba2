/*
 * Turns text from the web UI into usable file names and checks download addresses against the
 * allowed hosts. files_clean_name and files_header_name produce the names proposed in the Save
 * dialog. files_url_allowed accepts an https URL only when its host equals the API host or the
 * service domain, or is a sub-domain of the service or storage domain. files_path_key normalizes
 * separators so that FilesState stores and looks up paths in one form.
 */
#include "src/files/names.hpp"

#include <algorithm>
#include <climits>

#include <unicode/utf8.h>

#include "base/text.hpp"
#include "build_settings.hpp"
#include "src/files/files_state.hpp"

namespace quorvel::files {

namespace {

// The limit counts Unicode code points, not bytes, because U8_FWD_N below steps by characters.
constexpr std::size_t kNameCharacters = 200;
// ASCII characters that Windows refuses in file names; "/" and "\" are not listed because
// everything up to the last of them is cut off first.
constexpr std::string_view kReserved = "\"*:<>?|";

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Only a proper sub-domain matches: with domain "example.com", "a.example.com" passes, while
// "example.com" and "badexample.com" fail. An empty domain never matches.
bool ends_with_subdomain_of(std::string_view host, std::string_view domain) {
  return !domain.empty() && host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// "%" and two hex digits as that byte; any other "%" as it stands.
std::string percent_decode_bytes(std::string_view text) {
  // Answers -1 for anything that is not a hex digit, which leaves that "%" undecoded.
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Example: "a%41%zz" gives "aA%zz". A "%" followed by fewer than two characters is copied
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
      out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Example: "C:\\dir//file" gives "C:/dir/file" and "\\\\host\\x" gives "/host/x". Letter case is
// kept, so "A" and "a" give different keys.
std::string files_path_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (char c : path) {
    if (!is_separator(c)) {
      key += c;
    } else if (key.empty() || key.back() != '/') {
      key += '/';
    }
  }
  return key;
}

std::string files_clean_name(std::string_view suggested) {
  // Only the last component survives: "a/b\\c.txt" gives "c.txt".
  if (auto last = suggested.find_last_of("/\\"); last != std::string_view::npos)
    suggested.remove_prefix(last + 1);
  // The text came as a JSON string, so it is UTF-8; anything else is taken byte by byte as U+FFFD would be.
  const std::string text = base::utf8_lossy(suggested);
  std::string replaced;
  // U8_NEXT works on int32_t offsets, so at most INT32_MAX bytes are scanned and anything after
  // them is dropped.
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (int32_t at = 0; at < length;) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(text.data(), at, length, c);
    // c is negative for an ill-formed sequence. Neither test then holds, so its bytes are copied
    // as they are.
    const bool reserved = c >= 0 && c < 128 && kReserved.find(static_cast<char>(c)) != std::string_view::npos;
    if ((c >= 0 && c < 32) || (c >= 127 && c <= 159) || reserved) {
      replaced += '_';
    } else {
      replaced.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    }
  }
  // Trimmed until neither blanks nor dots are left at the ends, so a name made only of them ends up empty.
  std::string_view name = replaced;
  // Example: " . a . " trims to ". a .", loses its dots to become " a ", and the second pass trims
  // that to "a". The loop ends once a pass changes nothing.
  for (std::string_view before; before != name;) {
    before = name;
    name = base::trim_unicode_whitespace(name);
    while (name.starts_with('.')) name.remove_prefix(1);
    while (name.ends_with('.')) name.remove_suffix(1);
  }
  if (name.empty()) return "download";
  const auto name_length = static_cast<int32_t>(name.size());
  int32_t end = 0;
  // end becomes the byte offset just after the first 200 code points, or the whole length when the
  // name is shorter.
  U8_FWD_N(name.data(), end, name_length, static_cast<int32_t>(kNameCharacters));
  return std::string(name.substr(0, static_cast<std::size_t>(end)));
}

std::string files_header_name(const std::optional<std::string>& header) {
  if (!header) return "download";
  // Accepts bytes 0x20 to 0x7E and tab; any byte above 0x7F or any other control byte gives
  // "download".
  const bool visible = std::all_of(header->begin(), header->end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte < 0x7F) || byte == '\t';
  });
  if (!visible) return "download";
  std::string decoded = percent_decode_bytes(*header);
  // Example: "r%C3%A9sum%C3%A9.pdf" gives "résumé.pdf", but "%FF.bin" decodes to a byte that is
  // not UTF-8 and so stays "%FF.bin".
  return base::is_valid_utf8(decoded) ? decoded : *header;
}

DownloadHosts files_download_hosts(std::string api_host) {
  return DownloadHosts{std::move(api_host), build::kServiceDomain, build::kStorageDomain};
}

bool files_url_allowed(const base::Url& url, const DownloadHosts& hosts) {
  // A URL without a host, or with an empty one, is refused before any host comparison.
  if (url.scheme() != "https" || !url.has_host() || url.host().empty()) return false;
  const std::string& host = url.host();
  return host == hosts.api_host || host == hosts.service_domain ||
         ends_with_subdomain_of(host, hosts.service_domain) ||
         ends_with_subdomain_of(host, hosts.storage_domain);
}

}  // namespace quorvel::files
