#include "src/config/csp_rewrite.hpp"

#include <algorithm>

#include "base/url.hpp"

namespace quorvel::config {

namespace {

void add_origin(std::vector<std::string>& sources, const std::string& address) {
  auto origin = base::url_origin(address);
  if (origin && std::find(sources.begin(), sources.end(), *origin) == sources.end())
    sources.push_back(*origin);
}

}  // namespace

std::string csp_apply_runtime_config(context::ContentSecurityPolicy& policy, const RuntimeConfig& config) {
  auto connect = context::connect_src_fixed_sources();
  add_origin(connect, config.api_base_url);
  add_origin(connect, config.ws_base_url);

  auto frame = context::frame_src_fixed_sources();
  for (const auto* address :
       {&config.apps_url, &config.app_viewer_url, &config.sandbox_url, &config.web_base_url}) {
    add_origin(frame, *address);
  }

  policy.set("connect-src", connect);
  policy.set("frame-src", std::move(frame));
  return policy.sources_text("connect-src");
}

}  // namespace quorvel::config
