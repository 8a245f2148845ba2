#include "context/asset_serving.hpp"

#include <array>
#include <utility>

#include "base/log.hpp"

namespace quorvel::context {
namespace {

constexpr std::string_view kEntryKey = "/index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

// Each byte that does not start a valid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t len = utf8_sequence_length(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string key_for(std::string_view path) {
  std::string key = "/";
  key.append(path);
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  return key;
}

std::string_view extension_of(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

bool is_html(std::string_view key) {
  return key.ends_with(".html");
}

}  // namespace

std::string asset_request_path(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  if (target.ends_with('/')) target.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(target));
  if (path.starts_with('/')) path.erase(0, 1);
  return path;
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
    if (ext.size() == extension.size() &&
        std::equal(ext.begin(), ext.end(), extension.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; })) {
      return type;
    }
  }
  return "application/octet-stream";
}

std::optional<AssetResponse> serve_asset(const EmbeddedAssetTable& table, const ContentSecurityPolicy& policy,
                                         std::string_view target) {
  std::string path = asset_request_path(target);
  if (path.empty()) path = "index.html";

  std::string key = key_for(path);
  auto body = table.get(key);
  if (!body) {
    log::debug(log::kRoot, "Asset `{}` not found; fallback to {}.html", path, path);
    key = key_for(path + ".html");
    body = table.get(key);
  }
  if (!body) {
    log::debug(log::kRoot, "Asset `{}` not found; fallback to {}/index.html", path, path);
    key = key_for(path + "/index.html");
    body = table.get(key);
  }
  if (!body) {
    log::debug(log::kRoot, "Asset `{}` not found; fallback to index.html", path);
    key = std::string(kEntryKey);
    body = table.get(key);
  }
  if (!body) return std::nullopt;

  AssetResponse response;
  response.mime = mime_type_for(key);
  if (is_html(key)) {
    const auto hashes = table.hashes_for_page(key);
    PolicedPage page = police_page(policy, std::string(body->begin(), body->end()), hashes);
    response.body.assign(page.html.begin(), page.html.end());
    response.csp = std::move(page.header);
  } else {
    response.body = std::move(*body);
  }
  response.key = std::move(key);
  return response;
}

}  // namespace quorvel::context
