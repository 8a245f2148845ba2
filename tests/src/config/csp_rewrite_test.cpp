#include "src/config/csp_rewrite.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"

namespace quorvel::config {
namespace {

std::vector<std::string> with(std::vector<std::string> fixed, std::initializer_list<std::string> origins) {
  fixed.insert(fixed.end(), origins);
  return fixed;
}

TEST(CspRewrite, FixedSourcesThenTheEffectiveOrigins) {
  auto policy = context::builtin_content_security_policy();
  const auto untouched = policy.sources_text("script-src");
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
  EXPECT_EQ(*policy.sources("frame-src"), with(context::frame_src_fixed_sources(),
                                               {"https://app.quorvel.com", "https://view.quorvel.com"}));
  EXPECT_EQ(policy.sources_text("script-src"), untouched);
  EXPECT_EQ(policy.size(), 12u);
}

TEST(CspRewrite, AnOriginAlreadyListedIsNotAddedAgain) {
  auto policy = context::builtin_content_security_policy();
  auto config = runtime_config_builtin("stable");
  config.api_base_url = build::kIpcOrigin;
  config.ws_base_url = build::kIpcOrigin;
  csp_apply_runtime_config(policy, config);
  EXPECT_EQ(*policy.sources("connect-src"), context::connect_src_fixed_sources());
}

}  // namespace
}  // namespace quorvel::config
