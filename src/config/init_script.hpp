#pragma once

// What every shell window's web view gets before it loads: the runtime configuration as a frozen global, the
// browser arguments of the main window's record, and the navigation and new-window policy.

#include <string>

#include "framework/app.hpp"
#include "framework/types.hpp"
#include "src/config/runtime_config.hpp"

namespace quorvel::config {

// Prepares any window's settings; returns them.
framework::WindowSettings& config_init_script(const framework::App& app, framework::WindowSettings& settings);

}  // namespace quorvel::config
