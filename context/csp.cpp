/*
 * Holds the built-in content-security policy and turns it into header text for each page.
 * ContentSecurityPolicy keeps its directives by name, and builtin_content_security_policy fills
 * them from build settings. PagePolicy renders every directive except script-src and style-src
 * once. Its police method then gives each nonce placeholder in an HTML page a fresh random nonce,
 * and adds those nonces and the matching hashes to the two held-back directives. police_page
 * builds a new PagePolicy on every call.
 */
#include "context/csp.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "build_settings.hpp"

namespace quorvel::context {
namespace {

// Splits on single spaces and skips empty runs: "'self'  data:" gives two sources. Tabs do not
// separate sources.
std::vector<std::string> split_sources(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t space = text.find(' ', pos);
    const size_t end = space == std::string_view::npos ? text.size() : space;
    if (end > pos) out.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::string https(std::string_view host) {
  return fmt::format("https://{}", host);
}
std::string wss(std::string_view host) {
  return fmt::format("wss://{}", host);
}
std::string any_sub(std::string_view scheme, std::string_view domain) {
  return fmt::format("{}://*.{}", scheme, domain);
}

// Eight random bytes read big-endian; the decimal form of the result has at most 20 digits.
uint64_t random_u64() {
  uint8_t bytes[8];
  base::random_bytes(bytes);
  uint64_t value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

// Replaces every occurrence of `placeholder` with its own nonce and records the nonce sources.
void fill_nonces(std::vector<uint8_t>& page, std::string_view placeholder,
                 std::vector<std::string>& sources) {
  size_t pos = 0;
  for (;;) {
    // Rebuilt on each pass because erase and insert can move the page's storage.
    const std::string_view text(reinterpret_cast<const char*>(page.data()), page.size());
    pos = text.find(placeholder, pos);
    if (pos == std::string_view::npos) return;
    // Each occurrence gets its own nonce and its own source, so two placeholders add two nonce
    // sources.
    const std::string nonce = std::to_string(random_u64());
    const auto at = page.begin() + static_cast<std::ptrdiff_t>(pos);
    page.erase(at, at + static_cast<std::ptrdiff_t>(placeholder.size()));
    page.insert(page.begin() + static_cast<std::ptrdiff_t>(pos), nonce.begin(), nonce.end());
    // Searching resumes after the inserted digits, so the nonce itself is never searched again.
    pos += nonce.size();
    sources.push_back(fmt::format("'nonce-{}'", nonce));
  }
}

void append_sources(std::string& out, const std::vector<std::string>& sources) {
  for (const auto& source : sources) {
    out += ' ';
    out += source;
  }
}

void append_hashes(std::string& out, std::span<const CspHash> hashes, CspHashKind kind) {
  for (const CspHash& hash : hashes) {
    if (hash.kind != kind) continue;
    out += ' ';
    out += hash.text;
  }
}

bool has_kind(std::span<const CspHash> hashes, CspHashKind kind) {
  for (const CspHash& hash : hashes) {
    if (hash.kind == kind) return true;
  }
  return false;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_host_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '-';
}

bool is_scheme(std::string_view scheme) {
  if (scheme.empty() || !is_alpha(scheme.front())) return false;
  return std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
}

// Accepts "*", an optional "*." prefix and one trailing dot, with labels of letters, digits and
// '-' that are never empty: "*.a.b" passes, while "a..b" and "*." fail.
bool is_host_part(std::string_view host) {
  if (host == "*") return true;
  if (host.starts_with("*.")) host.remove_prefix(2);
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return false;
  bool label_empty = true;
  for (char c : host) {
    if (c == '.') {
      if (label_empty) return false;
      label_empty = true;
    } else if (is_host_char(c)) {
      label_empty = false;
    } else {
      return false;
    }
  }
  return !label_empty;
}

// An empty port fails, so "host:" is rejected.
bool is_port_part(std::string_view port) {
  return port == "*" || (!port.empty() && std::all_of(port.begin(), port.end(), is_digit));
}

}  // namespace

bool csp_is_host_source(std::string_view source) {
  const std::size_t separator = source.find("://");
  if (separator == std::string_view::npos || !is_scheme(source.substr(0, separator))) return false;
  std::string_view rest = source.substr(separator + 3);
  const std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    if (!is_port_part(rest.substr(colon + 1))) return false;
    rest = rest.substr(0, colon);
  }
  return is_host_part(rest);
}

// Replaces the whole source list; add_source appends to it instead.
void ContentSecurityPolicy::set(std::string_view directive, std::vector<std::string> sources) {
  const auto it = directives_.find(directive);
  if (it != directives_.end()) {
    it->second = std::move(sources);
  } else {
    directives_.emplace(std::string(directive), std::move(sources));
  }
}

void ContentSecurityPolicy::set_text(std::string_view directive, std::string_view sources) {
  set(directive, split_sources(sources));
}

void ContentSecurityPolicy::add_source(std::string_view directive, std::string source) {
  const auto it = directives_.find(directive);
  if (it != directives_.end()) {
    it->second.push_back(std::move(source));
  } else {
    directives_.emplace(std::string(directive), std::vector<std::string>{std::move(source)});
  }
}

const std::vector<std::string>* ContentSecurityPolicy::sources(std::string_view directive) const {
  const auto it = directives_.find(directive);
  return it == directives_.end() ? nullptr : &it->second;
}

// Absent directives and empty lists both give an empty string.
std::string ContentSecurityPolicy::sources_text(std::string_view directive) const {
  const auto* list = sources(directive);
  return list == nullptr ? std::string() : fmt::format("{}", fmt::join(*list, " "));
}

// Directives are joined with "; " in the order the container holds them.
std::string ContentSecurityPolicy::to_header() const {
  std::string out;
  for (const auto& [name, sources] : directives_) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

// The first three entries are "'self'", "ipc:" and the bridge origin;
// builtin_content_security_policy inserts at index 3 and counts on that order.
std::vector<std::string> connect_src_fixed_sources() {
  using namespace quorvel::build;
  return {"'self'",
          "ipc:",
          std::string(kIpcOrigin),
          any_sub("https", kStorageDomain),
          any_sub("https", kTelephonyDomain),
          any_sub("wss", kTelephonyDomain),
          https(kAnalyticsIngestHost),
          https(kAnalyticsAssetsHost)};
}

std::vector<std::string> frame_src_fixed_sources() {
  using namespace quorvel::build;
  return {any_sub("https", kServiceDomain), https(kPaymentScriptHost), https(kPaymentScriptHost2)};
}

ContentSecurityPolicy builtin_content_security_policy() {
  using namespace quorvel::build;
  ContentSecurityPolicy csp;
  csp.set_text("base-uri", "'self'");
  // The built-in list names the API host itself, right after the bridge's origin.
  auto connect = connect_src_fixed_sources();
  // Inserting at index 3 gives the order: bridge origin, https API host, wss API host, then the
  // storage domain and the rest.
  connect.insert(connect.begin() + 3, {https(kApiHost), wss(kApiHost)});
  csp.set("connect-src", std::move(connect));
  csp.set("default-src", {"'self'", "ipc:", std::string(kIpcOrigin)});
  csp.set_text("font-src", "'self' data:");
  csp.set_text("form-action", "'none'");
  csp.set("frame-src", frame_src_fixed_sources());
  csp.set_text("img-src", "'self' data: blob: https:");
  csp.set_text("media-src", "'self' blob: https:");
  csp.set_text("object-src", "'none'");
  csp.set("script-src",
          {"'self'", "'wasm-unsafe-eval'", https(kPaymentScriptHost), https(kPaymentScriptHost2)});
  csp.set_text("style-src", "'self' 'unsafe-inline'");
  csp.set_text("worker-src", "'self' blob:");
  return csp;
}

// script-src and style-src are kept apart because each page adds sources to them; all other
// directives are joined into fixed_ once. If the policy lacks one of the two, its optional stays
// empty.
PagePolicy::PagePolicy(const ContentSecurityPolicy& policy) {
  for (const auto& [name, sources] : policy.directives()) {
    std::string text = name;
    append_sources(text, sources);
    if (name == "script-src") {
      script_src_ = std::move(text);
    } else if (name == "style-src") {
      style_src_ = std::move(text);
    } else {
      if (!fixed_.empty()) fixed_ += "; ";
      fixed_ += text;
    }
  }
}

std::string PagePolicy::police(std::vector<uint8_t>& page, std::span<const CspHash> global_hashes,
                               std::span<const CspHash> page_hashes) const {
  // Index 0 holds script nonces and index 1 style nonces, as in `bases`.
  std::vector<std::string> nonces[2];  // script, style
  fill_nonces(page, kScriptNoncePlaceholder, nonces[0]);
  fill_nonces(page, kStyleNoncePlaceholder, nonces[1]);

  std::string header;
  // Only a size estimate, to spare reallocations while the header is built.
  header.reserve(fixed_.size() + 512 + 56 * (global_hashes.size() + page_hashes.size()));
  header = fixed_;
  const std::optional<std::string>* bases[2] = {&script_src_, &style_src_};
  for (const auto kind : {CspHashKind::script, CspHashKind::style}) {
    const int i = kind == CspHashKind::script ? 0 : 1;
    const bool extras = !nonces[i].empty() || has_kind(global_hashes, kind) || has_kind(page_hashes, kind);
    // A directive is left out only when the policy lacks it and there is nothing to add. If it is
    // absent but nonces or hashes exist, a bare "script-src" or "style-src" is started with just
    // those.
    if (!*bases[i] && !extras) continue;
    if (!header.empty()) header += "; ";
    header += bases[i]->has_value() ? **bases[i] : std::string(i == 0 ? "script-src" : "style-src");
    append_sources(header, nonces[i]);
    append_hashes(header, global_hashes, kind);
    append_hashes(header, page_hashes, kind);
  }
  // Order: the fixed directives, then script-src, then style-src.
  return header;
}

std::string police_page(const ContentSecurityPolicy& policy, std::vector<uint8_t>& page,
                        std::span<const CspHash> global_hashes, std::span<const CspHash> page_hashes) {
  return PagePolicy(policy).police(page, global_hashes, page_hashes);
}

}  // namespace quorvel::context
