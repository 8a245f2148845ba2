#pragma once

// What the web UI hands the file commands, made safe to use: the name proposed in the Save dialog, the name
// header of a save, and the addresses a download may come from.

#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace quorvel::files {

// The proposed file name: the text after the last "/" or "\"; control characters, 127 to 159 and
// " * : < > ? | as "_"; white space trimmed; leading and trailing dots removed; "download" when nothing is
// left; at most 200 characters.
std::string files_clean_name(std::string_view suggested);

// The name a save's "name" header gives: "download" when missing or holding anything but visible ASCII,
// spaces and tabs; else the percent-decoded text when that is UTF-8, else the header as it stands.
std::string files_header_name(const std::optional<std::string>& header);

// The hosts downloads may come from.
struct DownloadHosts {
  std::string api_host;        // the configured API base URL's host
  std::string service_domain;  // the product's own domain and its sub-domains
  std::string storage_domain;  // sub-domains of the object-storage provider's domain
};

// The build's domains with the configured API host.
DownloadHosts files_download_hosts(std::string api_host);

// An https URL whose host is allowed; the port, user name and path play no part.
bool files_url_allowed(const base::Url& url, const DownloadHosts& hosts);

}  // namespace quorvel::files
