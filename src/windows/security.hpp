#pragma once

// The navigation and new-window policy of every shell window, and the hardening of each new web view.

#include <string>

#include "base/url.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"

namespace quorvel::windows {

// Whether a navigation of the top document to `url` may happen. Main thread.
bool security_navigation_policy(const framework::App& app, const base::Url& url);
// Always denies; links meant for the outside open in the browser instead. Main thread.
platform::NewWindowAnswer security_new_window_handler(const framework::App& app, const base::Url& url,
                                                      const std::string& features);

}  // namespace quorvel::windows
