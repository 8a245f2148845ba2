/*
 * Turns one link text into a DeepLinkAction by its URL host, builds the web UI's event payload
 * from an OpenRoute, and picks the scheme's links out of a launch's arguments. Routes go through
 * route_is_allowed before they are stored, so every OpenRoute this parser returns already holds a
 * checked route.
 */
#include "src/deep_links/link.hpp"

#include <optional>

#include "base/text.hpp"
#include "base/url.hpp"
#include "src/deep_links/route.hpp"

namespace quorvel::deep_links {

namespace {

constexpr std::string_view kLinkPrefix = "quorvel://";

bool is_hex_or_hyphen(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

bool is_notification_id(std::string_view id) {
  // Only the length and the character set are checked, so any mix of hex digits and hyphens that
  // is 36 bytes long passes.
  if (id.size() != 36) return false;
  for (char c : id) {
    if (!is_hex_or_hyphen(c)) return false;
  }
  return true;
}

DeepLinkAction deep_link_parse(std::string_view link) {
  auto url = base::Url::parse(link);
  if (!url || url->scheme() != kScheme) return std::monostate{};
  const std::string& host = url->host();
  const std::vector<std::string> segments = url->path_segments().value_or(std::vector<std::string>{});
  const std::optional<std::string> first =
      segments.empty() ? std::nullopt : std::optional<std::string>(segments.front());

  if (host == "notification") {
    if (first && is_notification_id(*first)) return NotificationTap{*first};
    return std::monostate{};
  }
  if (host == "auth" && first == "callback") return AuthCallback{};
  if (host == "open") {
    auto query = base::form_map(url->query().value_or(""));
    std::string route = std::string(kFallbackRoute);
    if (auto path = query.find("path"); path != query.end()) {
      route = path->second;
      query.erase(path);
    }
    return OpenRoute{route_is_allowed(route), std::move(query)};
  }
  // Any other host of the scheme still opens the window, on "/inbox" with an empty query.
  return OpenRoute{std::string(kFallbackRoute), {}};
}

nlohmann::json deep_link_payload(std::string_view link, const OpenRoute& open) {
  nlohmann::json query = nlohmann::json::object();
  for (const auto& [name, value] : open.query) query[name] = value;
  // A second launch's argument reaches here as given; bytes that are not UTF-8 could not be sent as JSON.
  return {{"url", base::utf8_lossy(link)},
          {"path", open.route},
          {"query", std::move(query)},
          {"source", "scheme"}};
}

std::vector<std::string> deep_link_args(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    if (arg.starts_with(kLinkPrefix)) links.push_back(arg);
  }
  return links;
}

}  // namespace quorvel::deep_links
