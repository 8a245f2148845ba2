#include "src/commands/links.hpp"

#include <optional>
#include <string_view>

#include "base/url.hpp"
#include "framework/args.hpp"
#include "src/security/external.hpp"

namespace quorvel::commands {

namespace {

std::optional<std::string_view> settings_target(std::string_view pane) {
  if (pane == "notifications") return "ms-settings:notifications";
  if (pane == "microphone") return "ms-settings:privacy-microphone";
  return std::nullopt;
}

}  // namespace

Outcome open_external(framework::Invocation& call) {
  auto text = framework::args::text(call, "url");
  if (!text) return bad_args(text.error());
  // The scheme is judged after parsing, so "HTTPS:" passes and the opener gets the normalised text.
  auto url = base::Url::parse(*text);
  if (!url || !security::url_is_external(*url))
    return refuse(error_code::kNotAllowed, "That link can't be opened.");
  // The opener's own error says nothing the user can act on, and may carry the URL: it is dropped.
  if (!security::open_in_browser(call.app, url->text()))
    return refuse(error_code::kInternal, "Your browser couldn't be opened.");
  return Answer(nullptr);
}

Outcome open_system_settings(framework::Invocation& call) {
  auto pane = framework::args::text(call, "pane");
  if (!pane) return bad_args(pane.error());
  auto target = settings_target(*pane);
  if (!target) return refuse(error_code::kNotAllowed, "That settings page can't be opened.");
  if (!security::open_in_browser(call.app, std::string(*target)))
    return refuse(error_code::kInternal, "System Settings couldn't be opened.");
  return Answer(nullptr);
}

}  // namespace quorvel::commands
