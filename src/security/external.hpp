#pragma once

// Handing addresses to the system: which URLs count as leaving the application, and the one way the shell
// opens a URL outside it.

#include <expected>
#include <string>

#include "base/url.hpp"
#include "framework/app.hpp"
#include "framework/error.hpp"

namespace quorvel::security {

// True when the URL's scheme is exactly "https" or "mailto": the only addresses the shell ever opens in the
// user's own programs. Plain http, file and every other scheme stay closed. Any thread.
bool url_is_external(const base::Url& url);

// Opens `url` with the program the system associates with it, through the framework's opener facility and
// with no particular program named. Any thread; returns once the opener accepted or refused the target (it
// does not wait for the program). Fails with the opener's error, or when the opener facility is missing.
// The caller decides what may be opened: nothing is checked here.
std::expected<void, framework::Error> open_in_browser(const framework::App& app, const std::string& url);

}  // namespace quorvel::security
