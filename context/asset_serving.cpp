/*
 * Serves the web UI from the asset table. asset_request_key turns a request target into a table
 * key, and serve_asset tries up to four keys in turn. The response then takes its MIME type from
 * the key actually found, and only an HTML key gets a policy header, which may also rewrite the
 * page body. mime_type_for matches extensions without regard to case.
 */
#include "context/asset_serving.hpp"

#include <array>
#include <utility>

#include "base/log.hpp"
#include "base/url.hpp"

namespace quorvel::context {
namespace {

constexpr std::string_view kEntryKey = "/index.html";

// Text after the last dot, or empty when there is no dot or the dot lies in a directory name:
// "/a.b/c" gives "", "/x.JS" gives "JS".
std::string_view extension_of(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// Case-sensitive suffix test, unlike the extension match in mime_type_for.
bool is_html(std::string_view key) {
  return key.ends_with(".html");
}

}  // namespace

std::string asset_request_key(std::string_view target) {
  // Cut at the first '?' or '#' before decoding, so an encoded "%3F" stays part of the path.
  target = target.substr(0, target.find_first_of("?#"));
  // Only one trailing slash goes: "/docs//" keeps "/docs/".
  if (target.ends_with('/')) target.remove_suffix(1);
  std::string key = base::percent_decode(target);
  // One leading "/" goes and "/" comes back in front: the key has exactly the one it had, or one more.
  if (!key.starts_with('/')) key.insert(key.begin(), '/');
  for (char& c : key) {
    // Runs after decoding, so "%5C" also ends up as a separator.
    if (c == '\\') c = '/';
  }
  // Trace: "/?x" becomes "/", then "" after the slash is dropped, then "/" again, and finally
  // "/index.html".
  if (key == "/") key = kEntryKey;
  return key;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"txt", "text/plain"},
  }};
  const std::string_view ext = extension_of(path);
  for (const auto& [extension, type] : kTypes) {
    // Only the request's extension is lowered, so every entry in kTypes has to be lower-case.
    if (ext.size() == extension.size() &&
        std::equal(ext.begin(), ext.end(), extension.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; })) {
      return type;
    }
  }
  return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset(const EmbeddedAssetTable& table, const PagePolicy& policy,
                                         std::string_view target) {
  // get also gives none for damaged data, so a damaged asset falls through to the next candidate.
  // Trace for "/inbox/42": "/inbox/42", then "/inbox/42.html", then "/inbox/42/index.html", then
  // "/index.html".
  std::string key = asset_request_key(target);
  auto body = table.get(key);
  if (!body) {
    // The key always starts with "/", so dropping the first character is safe.
    const std::string path = key.substr(1);
    log::debug(log::kRoot, "Asset `{}` not found; fallback to {}.html", path, path);
    key = "/" + path + ".html";
    body = table.get(key);
    if (!body) {
      log::debug(log::kRoot, "Asset `{}` not found; fallback to {}/index.html", path, path);
      key = "/" + path + "/index.html";
      body = table.get(key);
    }
    if (!body) {
      log::debug(log::kRoot, "Asset `{}` not found; fallback to index.html", path);
      key = kEntryKey;
      body = table.get(key);
    }
  }
  if (!body) return std::nullopt;

  AssetResponse response;
  // Taken from the key that was served, so a route answered by a fallback gets text/html.
  response.mime = mime_type_for(key);
  // police may rewrite nonce placeholders in the body, so it must run before the body is moved
  // into the response.
  if (is_html(key)) response.csp = policy.police(*body, table.global_hashes(), table.page_hashes(key));
  response.body = std::move(*body);
  response.key = std::move(key);
  return response;
}

}  // namespace quorvel::context
