/*
 * Checks the built-in content security policy and the per-page policing that adds nonces and
 * hashes. A small parser turns each header back into a map from directive name to source list, so
 * tests compare content rather than directive order, while still checking source order within a
 * directive and catching a directive written twice. builtin_expected builds the reference map from
 * the build settings, and each test edits a copy to describe the header it expects. Host-source
 * validation is checked against a table of accepted and rejected strings.
 */
#include <map>
#include <regex>
#include <set>
#include <string>
#include <type_traits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "context/csp.hpp"

namespace quorvel::context {
namespace {

// The asset server writes its policy out once; no call may do it per request by converting behind the scenes.
static_assert(!std::is_convertible_v<const ContentSecurityPolicy&, PagePolicy>);

using Directives = std::map<std::string, std::vector<std::string>>;

// Parses a header into directives; their order carries no meaning.
Directives parse(const std::string& header) {
  Directives out;
  size_t pos = 0;
  // Directives are split on "; " and sources on single spaces; the <= bound processes the last
  // segment, after which pos moves past the end and the loop stops.
  while (pos <= header.size()) {
    size_t end = header.find("; ", pos);
    if (end == std::string::npos) end = header.size();
    std::string directive = header.substr(pos, end - pos);
    std::vector<std::string> parts;
    size_t p = 0;
    while (p <= directive.size()) {
      size_t space = directive.find(' ', p);
      if (space == std::string::npos) space = directive.size();
      parts.push_back(directive.substr(p, space - p));
      p = space + 1;
    }
    const std::string name = parts.front();
    // A repeated name fails the test; the later sources then replace the earlier ones.
    EXPECT_FALSE(out.contains(name)) << "directive twice: " << name;
    out[name] = std::vector<std::string>(parts.begin() + 1, parts.end());
    // Skips both characters of the separator.
    pos = end + 2;
  }
  return out;
}

// Twelve directives, each with sources in the order the header must list them, since vectors
// compare element by element.
Directives builtin_expected() {
  using namespace quorvel::build;
  const std::string ipc(kIpcOrigin);
  return {
      {"base-uri", {"'self'"}},
      {"connect-src",
       {"'self'", "ipc:", ipc, fmt::format("https://{}", kApiHost), fmt::format("wss://{}", kApiHost),
        fmt::format("https://*.{}", kStorageDomain), fmt::format("https://*.{}", kTelephonyDomain),
        fmt::format("wss://*.{}", kTelephonyDomain), fmt::format("https://{}", kAnalyticsIngestHost),
        fmt::format("https://{}", kAnalyticsAssetsHost)}},
      {"default-src", {"'self'", "ipc:", ipc}},
      {"font-src", {"'self'", "data:"}},
      {"form-action", {"'none'"}},
      {"frame-src",
       {fmt::format("https://*.{}", kServiceDomain), fmt::format("https://{}", kPaymentScriptHost),
        fmt::format("https://{}", kPaymentScriptHost2)}},
      {"img-src", {"'self'", "data:", "blob:", "https:"}},
      {"media-src", {"'self'", "blob:", "https:"}},
      {"object-src", {"'none'"}},
      {"script-src",
       {"'self'", "'wasm-unsafe-eval'", fmt::format("https://{}", kPaymentScriptHost),
        fmt::format("https://{}", kPaymentScriptHost2)}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"worker-src", {"'self'", "blob:"}},
  };
}

TEST(ContentSecurityPolicy, BuiltInDirectives) {
  const auto policy = builtin_content_security_policy();
  // Twelve matches the entries of builtin_expected.
  EXPECT_EQ(policy.size(), 12u);
  EXPECT_EQ(parse(policy.to_header()), builtin_expected());
  EXPECT_EQ(policy.sources_text("font-src"), "'self' data:");
  EXPECT_EQ(policy.sources_text("img-src"), "'self' data: blob: https:");
  // A directive the policy lacks gives a null source list.
  EXPECT_EQ(policy.sources("sandbox"), nullptr);
}

TEST(ContentSecurityPolicy, ReplacingADirectiveKeepsTheOthers) {
  auto policy = builtin_content_security_policy();
  policy.set("connect-src", {"'self'", "ipc:", "https://api.example.test"});
  // set_text splits on runs of whitespace: the double space still yields exactly two sources.
  policy.set_text("frame-src", "https://*.example.test  https://pay.example.test");
  auto expected = builtin_expected();
  expected["connect-src"] = {"'self'", "ipc:", "https://api.example.test"};
  expected["frame-src"] = {"https://*.example.test", "https://pay.example.test"};
  EXPECT_EQ(parse(policy.to_header()), expected);
  // Replacing existing directives leaves the count at twelve.
  EXPECT_EQ(policy.size(), 12u);
}

// Accepted sources need a scheme, a host of letters, digits, hyphens and dots with an optional
// leading wildcard label and trailing dot, and an optional numeric or * port; quotes, commas,
// semicolons, underscores, empty labels, bracketed IPv6 literals, empty or non-numeric ports and a
// missing scheme or host are refused.
TEST(ContentSecurityPolicy, HostSourcesFollowTheGrammar) {
  const std::pair<const char*, bool> cases[] = {
      {"https://api.example.com", true},
      {"wss://api.example.com:8443", true},
      {"https://*.example.com", true},
      {"http://127.0.0.1:8080", true},
      {"https://xn--mnchen-3ya.de", true},
      {"https://example.com.", true},
      {"https://example.com:*", true},
      {"https://corp.example;script-src", false},
      {"https://a,b.example", false},
      {"https://a'b.example", false},
      {"https://a_b.example", false},
      {"https://a..b", false},
      {"https://[::1]:8443", false},
      {"https://example.com:", false},
      {"https://example.com:80x", false},
      {"https://", false},
      {"example.com", false},
      {"1https://example.com", false},
      {"'self'", false},
  };
  for (const auto& [source, valid] : cases) EXPECT_EQ(csp_is_host_source(source), valid) << source;
}

TEST(ContentSecurityPolicy, PageGetsFreshNoncesAndHashes) {
  const auto policy = builtin_content_security_policy();
  // The script placeholder appears twice and the style placeholder once, checking that each
  // occurrence gets its own nonce.
  const std::string page = fmt::format(
      "<script nonce=\"{0}\">a()</script><script nonce=\"{0}\">b()</script>"
      "<style nonce=\"{1}\">p{{}}</style>",
      kScriptNoncePlaceholder, kStyleNoncePlaceholder);
  // Hashes are sorted by kind into script-src and style-src, keeping their given order within
  // each.
  const CspHash hashes[] = {{CspHashKind::script, "'sha256-AAAA'"},
                            {CspHashKind::style, "'sha256-SSSS'"},
                            {CspHashKind::script, "'sha256-BBBB'"}};

  std::set<std::string> all_nonces;
  for (int response = 0; response < 3; ++response) {
    std::vector<uint8_t> html(page.begin(), page.end());
    // police_page rewrites html in place and returns the matching header.
    const std::string header = police_page(policy, html, hashes);
    const std::string served_html(html.begin(), html.end());
    const std::regex nonce_attr("nonce=\"([0-9]+)\"");
    std::vector<std::string> in_page;
    for (std::sregex_iterator it(served_html.begin(), served_html.end(), nonce_attr), end; it != end; ++it) {
      in_page.push_back((*it)[1]);
    }
    ASSERT_EQ(in_page.size(), 3u);
    for (const auto& n : in_page) {
      // Nine nonces over three responses must all differ, within a page and between responses.
      EXPECT_TRUE(all_nonces.insert(n).second) << "nonce reused: " << n;
      // Nonces are decimal digits, at most 20 of them.
      EXPECT_LE(n.size(), 20u);
    }

    auto expected = builtin_expected();
    auto& script = expected["script-src"];
    // Nonces follow the built-in sources and precede the hashes.
    script.push_back("'nonce-" + in_page[0] + "'");
    script.push_back("'nonce-" + in_page[1] + "'");
    script.push_back("'sha256-AAAA'");
    script.push_back("'sha256-BBBB'");
    expected["style-src"].push_back("'nonce-" + in_page[2] + "'");
    expected["style-src"].push_back("'sha256-SSSS'");
    EXPECT_EQ(parse(header), expected);
  }
}

TEST(ContentSecurityPolicy, PageWithoutPlaceholdersGetsNoNonce) {
  const std::string plain = "<p>plain</p>";
  std::vector<uint8_t> page(plain.begin(), plain.end());
  const std::string header = police_page(builtin_content_security_policy(), page, {});
  // With no placeholder the page bytes are unchanged and the header equals the built-in policy.
  EXPECT_EQ(std::string(page.begin(), page.end()), plain);
  EXPECT_EQ(header.find("'nonce-"), std::string::npos);
  EXPECT_EQ(parse(header), builtin_expected());
}

}  // namespace
}  // namespace quorvel::context
