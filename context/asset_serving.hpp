#pragma once

// Answers the web views' requests on the application's own origin from the asset table. Any path that is not
// an asset falls back to "<path>.html", "<path>/index.html" and at last the entry page, so the web UI's
// router sees every route. The MIME type and the policy header follow the asset actually served.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.hpp"
#include "context/csp.hpp"

namespace quorvel::context {

struct AssetResponse {
  std::string key;  // the table key served, e.g. "/index.html" for the route "/inbox/42"
  std::vector<uint8_t> body;
  std::string_view mime;
  std::optional<std::string> csp;  // the "Content-Security-Policy" value; HTML pages only
};

// The table key a request target asks for: query and fragment dropped, one trailing "/" removed,
// percent-decoded (bytes that are not UTF-8 become U+FFFD), one leading "/" removed and "/" put in front,
// a backslash read as "/"; nothing left asks for the entry page "/index.html".
std::string asset_request_key(std::string_view target);

// MIME type by the path's extension; "application/octet-stream" for an unknown one.
std::string_view mime_type_for(std::string_view path);

// The response for a request target (a path, possibly with query and fragment); none when not even the entry
// page can be served, which the caller answers with an error response. Thread-safe: allocates per call.
std::optional<AssetResponse> serve_asset(const EmbeddedAssetTable& table, const PagePolicy& policy,
                                         std::string_view target);

}  // namespace quorvel::context
