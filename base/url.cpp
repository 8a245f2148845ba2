/*
 * Parses absolute URLs into stored parts, writes their text back, and provides the percent- and
 * form-encodings. Url::parse cleans the input and takes the scheme. It then cuts off the fragment
 * and the query before splitting the rest, so a "#" or "?" never reaches host or path. The
 * authority goes through parse_authority, which hands the host to special_host_parse or
 * opaque_host, and the path goes through normalise_path or the opaque encoding. text_ is derived
 * from the other fields by rebuild_text, so any change to them must be followed by it, as
 * with_query_pairs does.
 */
#include "base/url.hpp"

#include "base/text.hpp"
#include "base/url_host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace quorvel::base {

namespace {

namespace urls = boost::urls;

// The byte sets a URL component carries as they are; every other byte is percent-encoded. "%" itself is kept
// (see encode_with), so text that is already encoded is not encoded twice.
constexpr bool printable(char c) {
  return c >= 0x20 && c <= 0x7e && c != '%';
}
constexpr bool in(std::string_view set, char c) {
  return set.find(c) != std::string_view::npos;
}
// Each set starts from printable and takes out what that part must encode; special-scheme queries
// also encode the apostrophe.
constexpr urls::grammar::lut_chars kOpaqueChars([](char c) { return printable(c); });
constexpr urls::grammar::lut_chars kFragmentChars([](char c) { return printable(c) && !in(" \"<>`", c); });
constexpr urls::grammar::lut_chars kQueryChars([](char c) { return printable(c) && !in(" \"#<>", c); });
constexpr urls::grammar::lut_chars kSpecialQueryChars([](char c) {
  return printable(c) && !in(" \"#<>'", c);
});
constexpr urls::grammar::lut_chars kPathChars([](char c) { return printable(c) && !in(" \"#<>?^`{}", c); });
constexpr urls::grammar::lut_chars kUserinfoChars([](char c) {
  return printable(c) && !in(" \"#<>?^`{}/:;=@[\\]|", c);
});

// Bytes no host may hold.
constexpr std::string_view kForbiddenHost{"\0\t\n\r #/:<>?@[\\]^|", 17};

// Boost's encoder always encodes "%", so the pieces between them are encoded apart.
template <class CharSet>
std::string encode_with(std::string_view text, const CharSet& keep) {
  // E.g. "a b%20c" becomes "a%20b" + "%" + "20c", i.e. "a%20b%20c"; a lone "%" as in "100%" also
  // passes through unchanged.
  std::string out;
  while (true) {
    const std::size_t percent = text.find('%');
    out += urls::encode(text.substr(0, percent), keep);
    if (percent == std::string_view::npos) break;
    out += '%';
    text.remove_prefix(percent + 1);
  }
  return out;
}

struct SchemeInfo {
  std::string_view name;
  uint16_t default_port;
};
constexpr std::array<SchemeInfo, 6> kSpecial{{
    {"ftp", 21},
    {"file", 0},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// The match is exact, so the scheme must already be lower-cased; the pointer refers into the
// static table.
const SchemeInfo* special_scheme(std::string_view scheme) {
  for (const auto& info : kSpecial) {
    if (info.name == scheme) return &info;
  }
  return nullptr;
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_bytes(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only a "%" followed by two hex digits decodes, so "%zz" and a trailing "%4" stay literal;
    // the decoded byte may be non-UTF-8, which callers repair with utf8_lossy.
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}
bool is_double_dot(std::string_view segment) {
  // Anything outside 2 to 6 bytes cannot be one of the four spellings; folding makes "%2E%2e"
  // match.
  if (segment.size() < 2 || segment.size() > 6) return false;
  std::string folded;
  for (char c : segment) folded += lower(c);
  return folded == ".." || folded == ".%2e" || folded == "%2e." || folded == "%2e%2e";
}

// Encodes each segment and resolves "." and ".." the way browsers do: a trailing "." or ".." leaves a
// trailing "/", and ".." never climbs above the root.
std::string normalise_path(std::string_view path) {
  std::vector<std::string> segments;
  // A leading "/" is skipped so it does not yield an empty first segment. "/a/b/../c" keeps a and
  // c and gives "/a/c"; "/a/.." pops a and pushes an empty segment, giving "/". At the root ".."
  // has nothing to pop, and an empty input also gives "/".
  std::size_t start = path.starts_with('/') ? 1 : 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = path.substr(start, last ? std::string_view::npos : slash - start);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode_with(segment, kPathChars));
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

std::optional<std::string> opaque_host(std::string_view raw) {
  // A bracketed host is checked as IPv6 even for non-special schemes; other hosts keep their case
  // and are only percent-encoded.
  if (raw.starts_with('[')) return special_host_parse(raw);
  for (char c : raw) {
    if (in(kForbiddenHost, c)) return std::nullopt;
  }
  return encode_with(raw, kOpaqueChars);
}

struct Authority {
  std::string userinfo;
  std::string host;
  std::optional<uint16_t> port;
};

std::optional<Authority> parse_authority(std::string_view text, const SchemeInfo* special) {
  Authority out;
  // The last "@" separates userinfo, so in "a@b@h" the userinfo is "a@b", with its inner "@"
  // encoded as %40.
  const std::size_t at = text.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = text.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    std::string user = encode_with(userinfo.substr(0, colon), kUserinfoChars);
    std::string password = colon == std::string_view::npos
                               ? std::string()
                               : encode_with(userinfo.substr(colon + 1), kUserinfoChars);
    // An empty password drops the colon: "user:@h" keeps userinfo "user".
    if (!password.empty()) {
      out.userinfo = user + ":" + password;
    } else {
      out.userinfo = user;
    }
    text.remove_prefix(at + 1);
  }
  std::string_view host = text;
  // Comparing the last "]" with the last ":" keeps an IPv6 literal's colons from being read as a
  // port: "[::1]:8080" has port 8080, "[::1]" has none, and an empty port as in "h:" is accepted
  // as no port.
  const std::size_t bracket = text.rfind(']');
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
    if (!port.empty()) {
      uint32_t value = 0;
      for (char c : port) {
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checking at each step keeps value within 32 bits and rejects ports above 65535.
        if (value > 65535) return std::nullopt;
      }
      if (special == nullptr || value != special->default_port) out.port = static_cast<uint16_t>(value);
    }
  }
  if (special != nullptr) {
    if (host.empty()) {
      // Only file: may have an empty host; "localhost" in a file: URL is stored as empty.
      if (special->name != "file") return std::nullopt;
    } else {
      auto parsed = special_host_parse(host);
      if (!parsed) return std::nullopt;
      out.host = special->name == "file" && *parsed == "localhost" ? "" : std::move(*parsed);
    }
  } else {
    auto parsed = opaque_host(host);
    if (!parsed) return std::nullopt;
    out.host = std::move(*parsed);
  }
  return out;
}

// Drops what browsers drop before parsing: leading and trailing control characters and blanks, and every tab
// and line break.
std::string clean_input(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view input) {
  const std::string cleaned = clean_input(input);
  std::string_view text = cleaned;

  const std::size_t colon = text.find(':');
  // The scheme must be non-empty and start with a letter; "localhost:8080" therefore parses with
  // scheme "localhost" and opaque path "8080".
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  Url url;
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme_ += lower(c);
  }
  const SchemeInfo* special = special_scheme(url.scheme_);
  std::string rest(text.substr(colon + 1));

  // The fragment is cut first, so a "?" after "#" stays in the fragment.
  if (const std::size_t hash = rest.find('#'); hash != std::string::npos) {
    url.fragment_ = encode_with(std::string_view(rest).substr(hash + 1), kFragmentChars);
    rest.resize(hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string::npos) {
    const std::string_view query = std::string_view(rest).substr(question + 1);
    url.query_ = special ? encode_with(query, kSpecialQueryChars) : encode_with(query, kQueryChars);
    rest.resize(question);
  }
  // Only the part before "?" and "#" is rewritten; backslashes in the query and fragment stay.
  if (special) std::replace(rest.begin(), rest.end(), '\\', '/');

  std::string_view hier = rest;
  std::optional<std::string_view> authority;
  if (special && special->name != "file") {
    while (hier.starts_with('/')) hier.remove_prefix(1);
    authority = hier.substr(0, hier.find('/'));
    hier.remove_prefix(authority->size());
  } else if (hier.starts_with("//")) {
    hier.remove_prefix(2);
    authority = hier.substr(0, hier.find('/'));
    hier.remove_prefix(authority->size());
  }

  if (authority) {
    auto parsed = parse_authority(*authority, special);
    if (!parsed) return std::nullopt;
    url.has_authority_ = true;
    url.userinfo_ = std::move(parsed->userinfo);
    url.host_ = std::move(parsed->host);
    url.port_ = parsed->port;
  }

  if (authority || hier.starts_with('/') || special) {
    url.path_ = hier.empty() && !special ? std::string() : normalise_path(hier);
  } else {
    url.opaque_path_ = true;
    url.path_ = encode_with(hier, kOpaqueChars);
  }
  url.rebuild_text();
  return url;
}

void Url::rebuild_text() {
  text_ = scheme_ + ":";
  if (has_authority_) {
    text_ += "//";
    if (!userinfo_.empty()) {
      text_ += userinfo_;
      text_ += '@';
    }
    text_ += host_;
    if (port_) fmt::format_to(std::back_inserter(text_), ":{}", *port_);
  } else if (!opaque_path_ && path_.starts_with("//")) {
    // Without "/." the path's empty first segment would read back as the start of a host.
    text_ += "/.";
  }
  text_ += path_;
  if (query_) {
    text_ += '?';
    text_ += *query_;
  }
  if (fragment_) {
    text_ += '#';
    text_ += *fragment_;
  }
}

bool Url::is_special() const {
  return special_scheme(scheme_) != nullptr;
}

std::optional<std::vector<std::string>> Url::path_segments() const {
  if (opaque_path_) return std::nullopt;
  std::vector<std::string> out;
  // path_ is empty only for a non-special URL without a path; otherwise it starts with "/", which
  // start = 1 skips. "/" gives one empty segment, and "/a/b/" gives a, b and an empty one.
  if (path_.empty()) return out;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = path_.find('/', start);
    out.push_back(path_.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

std::optional<std::string> Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(path_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return std::nullopt;
  }
  if (!is_special() || scheme_ == "file") return std::nullopt;
  if (port_) return fmt::format("{}://{}:{}", scheme_, host_, *port_);
  return fmt::format("{}://{}", scheme_, host_);
}

std::vector<QueryPair> Url::query_pairs() const {
  return query_ ? form_pairs(*query_) : std::vector<QueryPair>{};
}

Url Url::with_query_pairs(std::span<const QueryPair> pairs) const {
  Url out = *this;
  // With no pairs the copy is returned as is, so no "?" is added.
  if (pairs.empty()) return out;
  std::string query = query_.value_or("");
  // An existing query "a=1" plus {"b", "x y"} gives "a=1&b=x+y"; an empty existing query gets no
  // "&".
  if (!query.empty()) query += '&';
  // form_join output holds only unreserved bytes, "%", "+", "=" and "&", so it is stored without
  // the query encoding parse applies.
  query += form_join(pairs);
  out.query_ = std::move(query);
  out.rebuild_text();
  return out;
}

std::optional<std::string> url_origin(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return std::nullopt;
  return url->origin();
}

std::string percent_encode(std::string_view bytes) {
  // Unlike encode_with, "%" itself is encoded here: "100%" becomes "100%25".
  return urls::encode(bytes, urls::unreserved_chars);
}

std::string form_encode(std::string_view bytes) {
  urls::encoding_opts options;
  options.space_as_plus = true;
  // "+" is not unreserved, so it becomes %2B and cannot be confused with an encoded space.
  return urls::encode(bytes, urls::unreserved_chars, options);
}

std::string percent_decode(std::string_view text) {
  return utf8_lossy(decode_bytes(text, false));
}

std::string form_decode(std::string_view text) {
  return utf8_lossy(decode_bytes(text, true));
}

std::vector<QueryPair> form_pairs(std::string_view query) {
  std::vector<QueryPair> out;
  while (true) {
    const std::size_t amp = query.find('&');
    // Pieces are split on "&" and "=" before decoding, so an encoded %26 or %3D stays inside a
    // name or value.
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      // The first "=" splits: "a=b=c" gives name "a" and value "b=c"; "a=1&&b" gives ("a","1") and
      // ("b","").
      const std::size_t equals = piece.find('=');
      out.emplace_back(form_decode(piece.substr(0, equals)), equals == std::string_view::npos
                                                                 ? std::string()
                                                                 : form_decode(piece.substr(equals + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::map<std::string, std::string> form_map(std::string_view query) {
  std::map<std::string, std::string> out;
  for (auto& [name, value] : form_pairs(query)) out[std::move(name)] = std::move(value);
  return out;
}

std::string form_join(std::span<const QueryPair> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(name);
    // The "=" is always written, so an empty value gives "b=".
    out += '=';
    out += form_encode(value);
  }
  return out;
}

}  // namespace quorvel::base
