#pragma once

// How the framework reaches the application context: the command bridge's access check, the asset server of
// the application's origin, the framework's configuration and its window settings. `run` builds the context,
// replaces the two start-up directives of its policy, then hands it over through these; from then on it is
// shared read-only by the hooks.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "context/app_context.hpp"
#include "framework/bridge.hpp"
#include "framework/types.hpp"

namespace quorvel::context {

// Admits a call when a grant of its key matches the calling window's label and the calling frame shows the
// application's own content (both as the host knows them); the grant's scope goes along with the call.
// Otherwise the refusal "Command <key> not allowed by ACL", and no handler runs. Main thread.
framework::AccessCheck make_access_check(std::shared_ptr<const AppContext> context);

using AssetServer = std::function<std::optional<platform::ResourceResponse>(const platform::ResourceRequest&,
                                                                            const std::string& path)>;

// Answers requests on the application's origin from the asset table: the asset, else the fallbacks ending at
// the entry page, with "Content-Type" and, for an HTML page, "Content-Security-Policy" of the asset served.
// None (the framework's 404) when not even the entry page can be served. Any thread.
AssetServer make_asset_server(std::shared_ptr<const AppContext> context);

// Product name, version, identifier, plug-in settings, default window icon and the asset server.
framework::Config framework_config(std::shared_ptr<const AppContext> context);

// The framework's settings for a window made from a record of the configuration.
framework::WindowSettings framework_window_settings(const WindowSettings& record);

}  // namespace quorvel::context
