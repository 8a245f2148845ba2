/*
 * At init, DeepLinks reads its schemes from the "deep-link" plugin settings, lowercases them and
 * takes the launch link from the program's arguments. A later launch's command line, through
 * handle_cli_arguments, replaces the current link under the mutex and emits the new-url event
 * through the core, which is held weakly. get_current serves both the program and the page command
 * of the same name.
 */
#include "framework/facilities/deep_link.hpp"

#include <algorithm>

#include "base/url.hpp"
#include "framework/detail/app_core.hpp"

namespace quorvel::framework {

Result<void> DeepLinks::init(const App& app) {
  core_ = app.core();
  // Cleared so a repeated init does not add to the schemes of an earlier one.
  schemes_.clear();
  const auto& plugins = app.config().plugins;
  if (auto found = plugins.find("deep-link"); found != plugins.end()) {
    const Json& settings = found->second;
    const Json* list = nullptr;
    if (settings.contains("schemes")) list = &settings["schemes"];
    // When both are present, "desktop"."schemes" wins over the top-level "schemes".
    if (settings.contains("desktop") && settings["desktop"].is_object() &&
        settings["desktop"].contains("schemes")) {
      list = &settings["desktop"]["schemes"];
    }
    if (list && list->is_array()) {
      for (const auto& scheme : *list) {
        if (scheme.is_string()) schemes_.push_back(scheme.get<std::string>());
      }
    } else if (list && list->is_string()) {
      schemes_.push_back(list->get<std::string>());
    }
  }
  // Lowercased so they compare with the parsed URL's scheme, which the browsers' URL rules give in
  // lowercase.
  for (auto& scheme : schemes_) {
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
  }
  if (auto link = link_of(app.args())) current_ = std::vector<std::string>{*link};
  return {};
}

std::optional<std::string> DeepLinks::as_link(const std::string& text) const {
  // The program's router reads links with the same parser, so a link of a first launch and the same link
  // handed over by a second launch are taken, or refused, alike.
  auto url = base::Url::parse(text);
  if (!url) return std::nullopt;
  // The scheme must equal one of the configured ones exactly.
  if (std::find(schemes_.begin(), schemes_.end(), url->scheme()) == schemes_.end()) return std::nullopt;
  return url->text();
}

std::optional<std::string> DeepLinks::link_of(const std::vector<std::string>& args) const {
  if (args.size() != 2) return std::nullopt;
  return as_link(args[1]);
}

std::optional<std::vector<std::string>> DeepLinks::get_current() const {
  std::lock_guard held(mutex_);
  return current_;
}

void DeepLinks::handle_cli_arguments(const std::vector<std::string>& args) {
  auto link = link_of(args);
  if (!link) return;
  {
    std::lock_guard held(mutex_);
    current_ = std::vector<std::string>{*link};
  }
  // The current link is recorded even when the application is gone; then no event is sent. The
  // emit result is ignored.
  if (auto core = core_.lock()) (void)core->app().emit(std::string(kNewUrlEvent), Json::array({*link}));
}

bool DeepLinks::invoke(const std::string& command, Invocation& call) {
  if (command != "get_current") return false;
  auto current = get_current();
  // No current link resolves to null.
  call.reply.resolve(current ? Json(*current) : Json(nullptr));
  return true;
}

}  // namespace quorvel::framework
