#pragma once

// Absolute URLs, origins and the URL encodings.
//
// Url::parse follows what browsers do (the WHATWG URL rules) for the addresses this program meets: service
// addresses, deep links of its own scheme, the pages a web view asks to open. The scheme is lower-cased;
// surrounding blanks and control characters are trimmed and tabs and line breaks dropped; for the special
// schemes (http, https, ws, wss, ftp, file) a backslash counts as "/", the host is percent-decoded and put
// in its ASCII form (international names punycoded, IPv4 addresses in any of their spellings written as
// dotted decimal), a default port is dropped, an empty path becomes "/"; "." and ".." path segments are
// resolved; characters a URL cannot carry (blanks, quotes, angle brackets, non-ASCII bytes ...) are
// percent-encoded. Hosts of other schemes keep their case.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::base {

using QueryPair = std::pair<std::string, std::string>;

class Url {
 public:
  // None when the text is not an absolute URL.
  static std::optional<Url> parse(std::string_view text);

  // The normalised text of the whole URL (what a browser shows as its href).
  const std::string& text() const { return text_; }
  // Lower-case, without the ":".
  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  // The host as written in the URL (IPv6 in brackets); empty when there is none.
  const std::string& host() const { return host_; }
  bool has_host() const { return has_authority_; }
  // The port written in the URL, when it is not the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  // Percent-encoded path: "/a/b" for a hierarchical URL, the whole rest for "mailto:x@y" or "about:blank".
  const std::string& path() const { return path_; }
  // The "/"-separated segments of a hierarchical path, still percent-encoded; none for an opaque path.
  std::optional<std::vector<std::string>> path_segments() const;
  // Percent-encoded query without the "?"; none when the URL has no "?".
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // "scheme://host[:port]" for http, https, ws, wss and ftp (and a blob: URL of one of them); none for an
  // opaque origin (every other scheme, file: included).
  std::optional<std::string> origin() const;

  // The query pairs, form-decoded, in order.
  std::vector<QueryPair> query_pairs() const;
  // A copy with the pairs form-encoded and appended after the query the URL already has.
  Url with_query_pairs(std::span<const QueryPair> pairs) const;

 private:
  void rebuild_text();

  std::string text_;
  std::string scheme_;
  std::string userinfo_;  // encoded, without the "@"
  bool has_authority_ = false;
  std::string host_;
  std::optional<uint16_t> port_;
  bool opaque_path_ = false;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The origin of an absolute URL text (see Url::origin); none when the text does not parse or the origin is
// opaque. "https://Example.COM:443/x" gives "https://example.com".
std::optional<std::string> url_origin(std::string_view text);

// Every byte but A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hex digits ("/" becomes "%2F").
std::string percent_encode(std::string_view bytes);
// application/x-www-form-urlencoded: as percent_encode, but a space becomes "+".
std::string form_encode(std::string_view bytes);
// "%" and two hex digits become that byte; any other "%" stays as it is. The result is UTF-8: byte sequences
// that are not valid UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);
// As percent_decode, after turning "+" into a space.
std::string form_decode(std::string_view text);

// Splits an application/x-www-form-urlencoded text ("a=1&b=x+y") into decoded pairs, in order; empty pieces
// are skipped and a piece without "=" has an empty value.
std::vector<QueryPair> form_pairs(std::string_view query);
// The same pairs as a map; when a name occurs more than once the last value wins.
std::map<std::string, std::string> form_map(std::string_view query);
// "a=1&b=x+y" from pairs, each name and value form-encoded.
std::string form_join(std::span<const QueryPair> pairs);

}  // namespace quorvel::base
