#include "src/config/csp_rewrite.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/url.hpp"

namespace quorvel::config {

namespace {

constexpr std::string_view kLog = "quorvel_desktop_lib::config";

void add_origin(std::vector<std::string>& sources, const std::string& address) {
  auto origin = base::url_origin(address);
  if (!origin) return;
  // A host may hold characters (";", ",", quotes) that would end the directive or the source early and let
  // the rest be read as policy of its own.
  if (!context::csp_is_host_source(*origin)) {
    log::warn(kLog, "left {} out of the content-security policy: it is not a valid source", *origin);
    return;
  }
  if (std::find(sources.begin(), sources.end(), *origin) == sources.end()) sources.push_back(*origin);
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
