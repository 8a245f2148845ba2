#include "framework/facilities/opener.hpp"

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "base/log.hpp"
#include "framework/args.hpp"
#include "platform/emulated/webview.hpp"

namespace quorvel::framework {

namespace {

constexpr std::string_view kLog = "quorvel_framework::opener";

// What may be logged of a target: a URL without its query and fragment, a path as it is.
std::string loggable(const std::string& target) {
  auto parsed = boost::urls::parse_uri(target);
  if (!parsed) return target;
  std::string shown(parsed->scheme());
  shown += ":";
  if (parsed->has_authority()) shown += "//" + std::string(parsed->encoded_authority());
  shown += std::string(parsed->encoded_path());
  return shown;
}

// The page side of the link handler. It takes every primary-button click the page left alone on an http,
// https, mailto or tel link, and sends the URL to the opener instead of following it: a window of the
// program never shows an outside page, whatever the link's target or the keys held.
constexpr std::string_view kLinkHandler = R"js(/* quorvel:opener-link-handler */
(() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const a = e.composedPath().find((el) => el instanceof Node && el.nodeName.toUpperCase() === 'A');
    if (!a || !a.href) return;
    const url = new URL(a.href);
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    window.__QUORVEL_INVOKE__('plugin:opener|open_url', { url: url.toString() });
  });
})();
)js";

}  // namespace

// ---- EmulatedOpener

Result<void> EmulatedOpener::record(OpenRequest request) {
  std::lock_guard held(mutex_);
  if (failures_ > 0) {
    --failures_;
    return fail("emulated failure to open " + loggable(request.target));
  }
  log::info(kLog, "would {} {}", request.kind == OpenRequest::Kind::open ? "open" : "reveal",
            loggable(request.target));
  requests_.push_back(std::move(request));
  return {};
}

Result<void> EmulatedOpener::open(const std::string& target, const std::optional<std::string>& with) {
  auto recorded = record({OpenRequest::Kind::open, target, with});
  if (!recorded) return recorded;
  std::shared_ptr<platform::emulated::EmulatedBrowser> browser;
  {
    std::lock_guard held(mutex_);
    browser = browser_;
  }
  if (browser && !with && (target.starts_with("http://") || target.starts_with("https://")))
    browser->visit(target);
  return recorded;
}

void EmulatedOpener::set_browser(std::shared_ptr<platform::emulated::EmulatedBrowser> browser) {
  std::lock_guard held(mutex_);
  browser_ = std::move(browser);
}

Result<void> EmulatedOpener::reveal(const std::string& path) {
  return record({OpenRequest::Kind::reveal, path, std::nullopt});
}

std::vector<OpenRequest> EmulatedOpener::requests() const {
  std::lock_guard held(mutex_);
  return requests_;
}

void EmulatedOpener::fail_next(int times) {
  std::lock_guard held(mutex_);
  failures_ = times;
}

// ---- Opener

Opener::Opener(std::shared_ptr<OpenerBackend> backend) : backend_(std::move(backend)) {}

std::vector<platform::InitScript> Opener::init_scripts() const {
  static_assert(kLinkHandler.find(platform::emulated::kOpenerLinkHandlerMarker) != std::string_view::npos);
  return {platform::InitScript{std::string(kLinkHandler), true}};
}

Result<void> Opener::open_url(const std::string& url, const std::optional<std::string>& with) {
  return backend_->open(url, with);
}

Result<void> Opener::open_path(const std::string& path, const std::optional<std::string>& with) {
  return backend_->open(path, with);
}

Result<void> Opener::reveal_item_in_dir(const std::string& path) {
  return backend_->reveal(path);
}

bool Opener::scope_admits(const CommandScope& scope, const std::string& url,
                          const std::optional<std::string>& with) {
  auto matches = [&](const Json& entry) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return false;
    if (!glob_match(entry["url"].get<std::string>(), url)) return false;
    // An entry that names no program admits the system's default handler only.
    const auto app = entry.value("app", Json());
    if (!with) return true;
    return app.is_string() && app.get<std::string>() == *with;
  };
  for (const auto& entry : scope.deny) {
    if (matches(entry)) return false;
  }
  for (const auto& entry : scope.allow) {
    if (matches(entry)) return true;
  }
  return false;
}

bool Opener::invoke(const std::string& command, Invocation& call) {
  if (command != "open_url") return false;
  auto url = args::text(call, "url");
  if (!url) return call.reply.reject(Json(url.error())), true;
  auto with = args::optional_text(call, "with");
  if (!with) return call.reply.reject(Json(with.error())), true;
  // No scope in the grant admits nothing: a page opens only what it was granted.
  if (!call.grant.scope || !scope_admits(*call.grant.scope, *url, *with)) {
    call.reply.reject(Json(*with ? fmt::format("Not allowed to open url {} with {}", *url, **with)
                                 : fmt::format("Not allowed to open url {}", *url)));
    return true;
  }
  auto opened = open_url(*url, *with);
  opened ? call.reply.resolve(nullptr) : call.reply.reject(Json(opened.error().message));
  return true;
}

}  // namespace quorvel::framework
