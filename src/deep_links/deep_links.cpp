#include "src/deep_links/deep_links.hpp"

#include <atomic>
#include <utility>

#include "base/log.hpp"
#include "base/url.hpp"
#include "framework/facilities/deep_link.hpp"
#include "runtime/runtime.hpp"
#include "src/auth/sign_in.hpp"
#include "src/drive/cli_args.hpp"
#include "src/notify/actions.hpp"
#include "src/windows/main_window.hpp"

namespace quorvel::deep_links {

namespace {

// Counts the facility's announcements that reached the router, so a second launch can tell whether its link
// was routed already. Main thread.
std::atomic<uint64_t> announcements_routed{0};

void open_route(const framework::App& app, const std::string& link, const OpenRoute& open) {
  windows::window_show_main(app);
  windows::emit_to_main_or_queue(app, std::string(kDeepLinkEvent), deep_link_payload(link, open));
}

}  // namespace

void deep_link_handle(const framework::App& app, const std::string& link) {
  auto action = deep_link_parse(link);
  if (auto* tap = std::get_if<NotificationTap>(&action)) {
    spawn_notification_tap(app, std::move(tap->id));
  } else if (std::holds_alternative<AuthCallback>(action)) {
    auth_deliver_callback(app, link);
  } else if (auto* open = std::get_if<OpenRoute>(&action)) {
    open_route(app, link, *open);
  }
}

void on_deep_link_new_url(const framework::App& app, const framework::Event& event) {
  // A page may send an event of any name; only the facility speaks for the system.
  if (event.source) return;
  if (!event.payload.is_array()) return;
  std::vector<std::string> links;
  for (const auto& item : event.payload) {
    if (!item.is_string()) return;
    auto url = base::Url::parse(item.get_ref<const std::string&>());
    if (!url) return;
    links.push_back(url->text());
  }
  ++announcements_routed;
  for (const auto& link : links) deep_link_handle(app, link);
}

void single_instance_callback(const framework::App& app, std::vector<std::string> args, std::string cwd) {
  (void)cwd;
  if (auto* facility = app.facility<framework::DeepLinks>()) {
    // The facility announces a launch's one link itself, and that announcement is routed at once: the same
    // link must not be routed twice.
    const uint64_t before = announcements_routed.load();
    facility->handle_cli_arguments(args);
    if (announcements_routed.load() != before) return;
  }
  auto links = deep_link_args(args);
  if (!links.empty()) {
    for (const auto& link : links) deep_link_handle(app, link);
    return;
  }
  // A Drive switch opens the item's page in the browser instead of the window.
  if (drive::drive_handle_cli_args(app, args)) return;
  windows::window_show_main(app);
}

void spawn_notification_tap(const framework::App& app, std::optional<std::string> id) {
  app.runtime().spawn(notify::notification_tap(app, std::move(id)));
}

}  // namespace quorvel::deep_links
