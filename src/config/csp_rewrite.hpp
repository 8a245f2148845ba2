#pragma once

#include <string>

#include "context/csp.hpp"
#include "src/config/runtime_config.hpp"

namespace quorvel::config {

// Rebuilds connect-src and frame-src from the fixed providers' sources and the origins of the effective
// service addresses (each origin once); the other directives stay as built in. Answers the new connect-src
// text.
std::string csp_apply_runtime_config(context::ContentSecurityPolicy& policy, const RuntimeConfig& config);

}  // namespace quorvel::config
