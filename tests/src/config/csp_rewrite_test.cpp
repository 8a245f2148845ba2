/*
 * Tests csp_apply_runtime_config. It appends the runtime config's origins to the built-in policy's
 * connect-src and frame-src, after those directives' fixed sources, and returns the new
 * connect-src text. Each address is reduced to its origin, with an ASCII, lowercased host. An
 * origin already listed is not added again. An address that is not a valid source is dropped with
 * a warning. Every other directive, and the count of directives, stays as built in.
 */
#include "src/config/csp_rewrite.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "build_settings.hpp"

namespace quorvel::config {
namespace {

// fixed is taken by value, so the expected list is a copy with the origins appended in the order
// given.
std::vector<std::string> with(std::vector<std::string> fixed, std::initializer_list<std::string> origins) {
  fixed.insert(fixed.end(), origins);
  return fixed;
}

TEST(CspRewrite, FixedSourcesThenTheEffectiveOrigins) {
  auto policy = context::builtin_content_security_policy();
  const auto untouched = policy.sources_text("script-src");
  // The API address has a mixed-case host and a path. apps_url equals web_base_url to test
  // duplicates, and sandbox_url is not a URL at all.
  auto config = runtime_config_builtin("stable");
  config.api_base_url = "http://Corp.Example:8080/api";
  config.ws_base_url = "ws://corp.example:8080";
  config.apps_url = config.web_base_url;
  config.sandbox_url = "not a url";

  std::string text = csp_apply_runtime_config(policy, config);

  auto connect =
      with(context::connect_src_fixed_sources(), {"http://corp.example:8080", "ws://corp.example:8080"});
  EXPECT_EQ(*policy.sources("connect-src"), connect);
  EXPECT_EQ(text, policy.sources_text("connect-src"));
  // frame-src gains the web base and viewer origins once each: apps repeats the web base, and the
  // unparsable sandbox address is left out.
  EXPECT_EQ(*policy.sources("frame-src"), with(context::frame_src_fixed_sources(),
                                               {"https://app.quorvel.com", "https://view.quorvel.com"}));
  EXPECT_EQ(policy.sources_text("script-src"), untouched);
  // The rewrite adds no directive, so the count stays at 12.
  EXPECT_EQ(policy.size(), 12u);
}

TEST(CspRewrite, AnOriginAlreadyListedIsNotAddedAgain) {
  auto policy = context::builtin_content_security_policy();
  auto config = runtime_config_builtin("stable");
  // The IPC origin is already among connect-src's fixed sources, so neither address adds anything.
  config.api_base_url = build::kIpcOrigin;
  config.ws_base_url = build::kIpcOrigin;
  csp_apply_runtime_config(policy, config);
  EXPECT_EQ(*policy.sources("connect-src"), context::connect_src_fixed_sources());
}

TEST(CspRewrite, InternationalAndNumericHostsGetTheirAsciiOrigin) {
  auto policy = context::builtin_content_security_policy();
  auto config = runtime_config_builtin("stable");
  config.api_base_url = "https://m\xC3\xBCnchen.de";
  // Under the URL standard's IPv4 parsing, the last of three numeric parts fills the remaining two
  // bytes, so 1.2.3 becomes 1.2.0.3.
  config.ws_base_url = "wss://1.2.3:8443";
  csp_apply_runtime_config(policy, config);
  EXPECT_EQ(*policy.sources("connect-src"),
            with(context::connect_src_fixed_sources(), {"https://xn--mnchen-3ya.de", "wss://1.2.0.3:8443"}));
}

TEST(CspRewrite, AnOriginOutsideTheSourceGrammarIsLeftOutWithAWarning) {
  log::Capture capture;
  auto policy = context::builtin_content_security_policy();
  const auto script_src = policy.sources_text("script-src");
  auto config = runtime_config_builtin("stable");
  // A semicolon would end the directive and start a new one, and a comma is not allowed in a host,
  // so both addresses are dropped.
  config.api_base_url = "https://corp.example;script-src";
  config.ws_base_url = "wss://corp.example";
  config.web_base_url = "https://a,b.example";
  const std::string text = csp_apply_runtime_config(policy, config);

  EXPECT_EQ(*policy.sources("connect-src"),
            with(context::connect_src_fixed_sources(), {"wss://corp.example"}));
  // With the web base dropped, frame-src gets apps, viewer and sandbox, in that order.
  EXPECT_EQ(*policy.sources("frame-src"),
            with(context::frame_src_fixed_sources(),
                 {"https://apps.quorvel.com", "https://view.quorvel.com", "https://sandbox.quorvel.com"}));
  // No semicolon from the refused address reached connect-src's text.
  EXPECT_EQ(text.find(';'), std::string::npos);
  // One script-src in the header, the built-in one.
  const std::string header = policy.to_header();
  EXPECT_EQ(header.find("script-src"), header.rfind("script-src"));
  EXPECT_EQ(policy.sources_text("script-src"), script_src);
  EXPECT_EQ(
      capture.messages(log::Level::warn, "quorvel_desktop_lib::config"),
      (std::vector<std::string>{
          "left https://corp.example;script-src out of the content-security policy: it is not a valid source",
          "left https://a,b.example out of the content-security policy: it is not a valid source"}));
}

}  // namespace
}  // namespace quorvel::config
