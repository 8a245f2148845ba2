#include "context/csp.hpp"

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "build_settings.hpp"

namespace quorvel::context {
namespace {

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

uint64_t random_u64() {
  uint8_t bytes[8];
  base::random_bytes(bytes);
  uint64_t value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

// Replaces every occurrence of `placeholder` with its own nonce and records the nonce sources.
void fill_nonces(std::string& html, std::string_view placeholder, std::vector<std::string>& sources) {
  size_t pos = 0;
  while ((pos = html.find(placeholder, pos)) != std::string::npos) {
    const std::string nonce = std::to_string(random_u64());
    html.replace(pos, placeholder.size(), nonce);
    pos += nonce.size();
    sources.push_back(fmt::format("'nonce-{}'", nonce));
  }
}

}  // namespace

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

std::string ContentSecurityPolicy::sources_text(std::string_view directive) const {
  const auto* list = sources(directive);
  return list == nullptr ? std::string() : fmt::format("{}", fmt::join(*list, " "));
}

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

ContentSecurityPolicy builtin_content_security_policy() {
  using namespace quorvel::build;
  ContentSecurityPolicy csp;
  csp.set_text("base-uri", "'self'");
  csp.set("connect-src",
          {"'self'", "ipc:", std::string(kIpcOrigin), https(kApiHost), wss(kApiHost),
           any_sub("https", kStorageDomain), any_sub("https", kTelephonyDomain),
           any_sub("wss", kTelephonyDomain), https(kAnalyticsIngestHost), https(kAnalyticsAssetsHost)});
  csp.set("default-src", {"'self'", "ipc:", std::string(kIpcOrigin)});
  csp.set_text("font-src", "'self' data:");
  csp.set_text("form-action", "'none'");
  csp.set("frame-src",
          {any_sub("https", kServiceDomain), https(kPaymentScriptHost), https(kPaymentScriptHost2)});
  csp.set_text("img-src", "'self' data: blob: https:");
  csp.set_text("media-src", "'self' blob: https:");
  csp.set_text("object-src", "'none'");
  csp.set("script-src",
          {"'self'", "'wasm-unsafe-eval'", https(kPaymentScriptHost), https(kPaymentScriptHost2)});
  csp.set_text("style-src", "'self' 'unsafe-inline'");
  csp.set_text("worker-src", "'self' blob:");
  return csp;
}

PolicedPage police_page(const ContentSecurityPolicy& policy, std::string html,
                        std::span<const CspHash> hashes) {
  ContentSecurityPolicy page_policy = policy;
  std::vector<std::string> script_nonces;
  std::vector<std::string> style_nonces;
  fill_nonces(html, kScriptNoncePlaceholder, script_nonces);
  fill_nonces(html, kStyleNoncePlaceholder, style_nonces);
  for (auto& nonce : script_nonces) page_policy.add_source("script-src", std::move(nonce));
  for (auto& nonce : style_nonces) page_policy.add_source("style-src", std::move(nonce));
  for (const CspHash& hash : hashes) {
    page_policy.add_source(hash.kind == CspHashKind::script ? "script-src" : "style-src",
                           std::string(hash.text));
  }
  return {std::move(html), page_policy.to_header()};
}

}  // namespace quorvel::context
