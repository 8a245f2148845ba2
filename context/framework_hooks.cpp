/*
 * Adapts the shared application context to the framework's hook types. The access check and the
 * asset server are closures, and each keeps its own reference to the context. framework_config
 * copies the context's fields and then installs the asset server. framework_window_settings
 * translates a window record field by field. framework_config reads every field it needs before it
 * hands its pointer to make_asset_server, because that call moves the pointer and leaves the local
 * one empty.
 */
#include "context/framework_hooks.hpp"

#include <utility>

#include "context/asset_serving.hpp"

namespace quorvel::context {

framework::AccessCheck make_access_check(std::shared_ptr<const AppContext> context) {
  // The closure captures the shared context by value, so the context lives as long as the
  // framework keeps the check.
  return [context = std::move(context)](
             const framework::AccessRequest& request) -> std::expected<framework::AccessGrant, std::string> {
    // The request's local flag selects the local execution context, otherwise remote; the grants
    // are matched against this origin together with both labels.
    const CallOrigin origin{request.window_label, request.webview_label,
                            request.local ? ExecutionContext::local : ExecutionContext::remote};
    auto grant = check_command(context->access_control, request.key, origin);
    // A refusal passes check_command's error text through unchanged, and the framework gets no
    // grant.
    if (!grant) return std::unexpected(std::move(grant.error()));
    framework::AccessGrant allowed;
    // grant holds a handle to the matching grant, so it is dereferenced twice. A grant with a
    // scope has that scope assigned to allowed.scope; a grant without one leaves it at its
    // default.
    if (const CommandScope* scope = context->access_control.scope_of(**grant)) allowed.scope = *scope;
    return allowed;
  };
}

AssetServer make_asset_server(std::shared_ptr<const AppContext> context) {
  // The policy is written out once here; each page then only adds its nonces and hashes.
  auto policy = std::make_shared<const PagePolicy>(context->config.csp);
  // Both the context and the written-out PagePolicy are moved into the closure, so every request
  // served through it shares one immutable policy.
  return [context = std::move(context), policy = std::move(policy)](
             const platform::ResourceRequest&,
             const std::string& path) -> std::optional<platform::ResourceResponse> {
    // Without an asset table no path is answered, and the framework falls back to its 404.
    if (!context->assets) return std::nullopt;
    auto asset = serve_asset(*context->assets, *policy, path);
    // No asset means not even the entry-page fallback could be served.
    if (!asset) return std::nullopt;
    platform::ResourceResponse response;
    response.status = 200;
    response.headers.emplace_back("Content-Type", std::string(asset->mime));
    // The header is added only when the served asset carries a policy. Its text and the body are
    // moved out of the local result, which is not used again.
    if (asset->csp) response.headers.emplace_back("Content-Security-Policy", std::move(*asset->csp));
    response.body = std::move(asset->body);
    return response;
  };
}

framework::Config framework_config(std::shared_ptr<const AppContext> context) {
  framework::Config config;
  config.product_name = context->config.product_name;
  config.version = context->config.version;
  config.identifier = context->config.identifier;
  for (const auto& [name, value] : context->config.plugins) config.plugins.emplace(name, value);
  if (const auto& icon = context->default_window_icon) {
    config.default_window_icon = platform::Image{icon->width, icon->height, icon->rgba};
  }
  config.assets = make_asset_server(std::move(context));
  return config;
}

framework::WindowSettings framework_window_settings(const WindowSettings& record) {
  framework::WindowSettings settings;
  settings.label = record.label;
  settings.title = record.title;
  settings.url = record.url.value;
  // The inner size is always set. The minimum, maximum and position below stay unset unless the
  // record supplies them.
  settings.inner_size = {record.width, record.height};
  // A minimum needs only one bound, and the missing one becomes 0. For example, min_width 300
  // alone gives a minimum of 300×0.
  if (record.min_width || record.min_height) {
    settings.min_inner_size =
        platform::LogicalSize{record.min_width.value_or(0), record.min_height.value_or(0)};
  }
  // A maximum and a position each need both of their values; a record with only one leaves them
  // unset.
  if (record.max_width && record.max_height) {
    settings.max_inner_size = platform::LogicalSize{*record.max_width, *record.max_height};
  }
  if (record.x && record.y) settings.position = platform::LogicalPosition{*record.x, *record.y};
  settings.visible = record.visible;
  settings.decorations = record.decorations;
  settings.transparent = record.transparent;
  settings.always_on_top = record.always_on_top;
  settings.skip_taskbar = record.skip_taskbar;
  settings.focus = record.focus;
  settings.resizable = record.resizable;
  settings.maximizable = record.maximizable;
  settings.shadow = record.shadow;
  settings.drag_drop = record.drag_drop_enabled;
  if (record.window_effects) {
    // A window shows one backdrop: the first the record names.
    if (!record.window_effects->effects.empty()) settings.effect = record.window_effects->effects.front();
    // The radius is taken even when the effects list is empty and no backdrop is chosen.
    settings.corner_radius = record.window_effects->radius;
  }
  if (record.background_color) {
    const Rgba& c = *record.background_color;
    settings.background_color = platform::Color{c.red, c.green, c.blue, c.alpha};
  }
  if (record.theme) {
    // Any theme other than dark maps to the light platform theme.
    settings.theme = *record.theme == WindowTheme::dark ? platform::Theme::dark : platform::Theme::light;
  }
  settings.zoom_hotkeys_enabled = record.zoom_hotkeys_enabled;
  // Absent browser arguments become an empty string.
  settings.browser_arguments = record.additional_browser_args.value_or("");
  return settings;
}

}  // namespace quorvel::context
