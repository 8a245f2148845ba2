#pragma once

// The content-security policy of the web UI: directive name to its sources. Built in with twelve directives;
// start-up replaces connect-src and frame-src with lists made from the effective service addresses. Every
// HTML page served from the asset table gets the policy as its "Content-Security-Policy" header, with fresh
// nonces for the page's nonce placeholders and the script hashes of the asset table added to script-src.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::context {

enum class CspHashKind : uint8_t { script, style };

// "'sha256-<Base64 of the digest>'" with the directive it belongs to.
struct CspHash {
  CspHashKind kind;
  std::string_view text;
};

// What a page writes where the serving step puts a fresh nonce, e.g. <script
// nonce="__QUORVEL_SCRIPT_NONCE__">.
inline constexpr std::string_view kScriptNoncePlaceholder = "__QUORVEL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__QUORVEL_STYLE_NONCE__";

class ContentSecurityPolicy {
 public:
  // Replaces the directive's sources (or adds the directive).
  void set(std::string_view directive, std::vector<std::string> sources);
  // The same, from one text of sources separated by spaces.
  void set_text(std::string_view directive, std::string_view sources);
  void add_source(std::string_view directive, std::string source);

  // The directive's sources in their order, or null when the policy lacks it.
  const std::vector<std::string>* sources(std::string_view directive) const;
  // The sources joined by single spaces; empty when the directive is missing.
  std::string sources_text(std::string_view directive) const;
  std::size_t size() const { return directives_.size(); }
  const std::map<std::string, std::vector<std::string>, std::less<>>& directives() const {
    return directives_;
  }

  // The header value: "name sources" per directive, joined by "; ". Directive order is not significant.
  std::string to_header() const;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> directives_;
};

// The twelve built-in directives, hosts from the build settings.
ContentSecurityPolicy builtin_content_security_policy();

// Whether `source` is a host source the policy's grammar admits: a scheme, "://", a host of letters, digits
// and "-" in dot-separated labels (optionally "*." first), and an optional ":" and port. Anything else (a
// ";" or "," above all) would change the meaning of the header it is written into.
bool csp_is_host_source(std::string_view source);

// The outside providers' sources that connect-src and frame-src keep when start-up rebuilds them from the
// effective service addresses, in their order.
std::vector<std::string> connect_src_fixed_sources();
std::vector<std::string> frame_src_fixed_sources();

// The policy written out once for serving pages: every directive but script-src and style-src as one text,
// and those two, to which each page adds its own sources. Immutable; any thread.
class PagePolicy {
 public:
  // Explicit: writing the policy out is the work this type saves, so it is never done behind a call.
  explicit PagePolicy(const ContentSecurityPolicy& policy);

  // Fills each nonce placeholder of `page` (an HTML document) with its own fresh random 64-bit number from
  // the system's cryptographic source, and answers the header for it: the policy plus those nonces and the
  // hashes of both lists (script kind to script-src, style kind to style-src).
  std::string police(std::vector<uint8_t>& page, std::span<const CspHash> global_hashes,
                     std::span<const CspHash> page_hashes = {}) const;

 private:
  std::string fixed_;
  std::optional<std::string> script_src_;  // "script-src" and its sources
  std::optional<std::string> style_src_;
};

// PagePolicy(policy).police(...), for a single page.
std::string police_page(const ContentSecurityPolicy& policy, std::vector<uint8_t>& page,
                        std::span<const CspHash> global_hashes, std::span<const CspHash> page_hashes = {});

}  // namespace quorvel::context
