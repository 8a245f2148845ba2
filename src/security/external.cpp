/*
 * Decides which URLs are external by comparing the scheme with two fixed values, and opens a URL
 * through the framework's opener facility, failing when that facility isn't registered.
 */
#include "src/security/external.hpp"

#include "framework/facilities/opener.hpp"

namespace quorvel::security {

bool url_is_external(const base::Url& url) {
  return url.scheme() == "https" || url.scheme() == "mailto";
}

std::expected<void, framework::Error> open_in_browser(const framework::App& app, const std::string& url) {
  auto* opener = app.facility<framework::Opener>();
  if (!opener) return framework::fail("the opener facility is not registered");
  return opener->open_url(url);
}

}  // namespace quorvel::security
