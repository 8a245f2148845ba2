/*
 * Converts between service names and the names their placeholders take on disk, and picks out
 * names the engine skips. drive_local_safe_name escapes byte by byte, with a stricter rule for the
 * last byte, and unescape undoes only escapes whose value is in the undoable set. map_segments
 * applies either one to each "/" segment. The identity helpers join and split "{table}:{node}",
 * and drive_unique_local_name asks the caller's predicate until a name is free.
 */
#include "src/drive/engine/names.hpp"

#include <array>

#include <fmt/format.h>

#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {
namespace {

// The characters Windows forbids in a file name, "/" aside; each rule below handles "/" on its
// own.
constexpr std::string_view kReserved = "\"\\:*?<>|";

bool escaped_anywhere(unsigned char c) {
  return c < 0x20 || c == '/' || kReserved.find(static_cast<char>(c)) != std::string_view::npos;
}

// A space or dot is escaped only as the last byte: "a b.txt" passes unchanged, while "a." becomes
// "a%2E".
bool escaped_last(unsigned char c) {
  return escaped_anywhere(c) || c <= 0x20 || c == '.';
}

// Exactly the values drive_local_safe_name produces except "/" (0x2F), so "%2F", or an escape of a
// letter such as "%41", stays as written.
bool undoable(unsigned v) {
  return v <= 0x20 || v == '.' || kReserved.find(static_cast<char>(v)) != std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescape(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // Two bytes must follow the "%"; a "%" too near the end of the segment is copied as it is.
    if (segment[i] == '%' && i + 2 < segment.size()) {
      int hi = hex_value(segment[i + 1]);
      int lo = hex_value(segment[i + 2]);
      if (hi >= 0 && lo >= 0 && undoable(static_cast<unsigned>(hi * 16 + lo))) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += segment[i];
  }
  return out;
}

template <class F>
std::string map_segments(std::string_view path, F map) {
  std::string out;
  std::size_t start = 0;
  // Runs once past the last "/" so that the final segment is read; empty segments from leading,
  // trailing or doubled slashes are dropped, so "/a//b/" maps to "a/b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      if (!out.empty()) out += '/';
      out += map(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string drive_local_safe_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    bool last = i + 1 == name.size();
    if (last ? escaped_last(c) : escaped_anywhere(c))
      out += fmt::format("%{:02X}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string drive_local_rest_from_server(std::string_view service_path) {
  return map_segments(service_path, drive_local_safe_name);
}

std::string drive_server_rest_from_local(std::string_view local_path) {
  return map_segments(local_path, unescape);
}

bool drive_is_ignored_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kSystemFiles = {
      "thumbs.db", "ehthumbs.db", "ehthumbs_vista.db", "desktop.ini", ".ds_store"};
  // Folds ASCII letters only, so the list below matches "Thumbs.db" or "DESKTOP.INI" in any case.
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view system : kSystemFiles)
    if (lower == system) return true;
  if (name.size() >= 2 && (name.starts_with("~$") || name.starts_with("._"))) return true;
  if (name.size() >= 7 && lower.starts_with(".~lock.") && lower.ends_with('#')) return true;
  return name.size() >= 4 && lower.ends_with(".tmp");
}

bool drive_path_has_ignored_part(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (drive_is_ignored_name(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::pair<std::string, std::string>> drive_split_identity(std::string_view identity) {
  // Splitting at the last colon lets the table id hold colons: "a:b:c" gives ("a:b", "c"), while
  // ":x" and "x:" give none.
  std::size_t colon = identity.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == identity.size()) return std::nullopt;
  return std::pair{std::string(identity.substr(0, colon)), std::string(identity.substr(colon + 1))};
}

std::string drive_identity(std::string_view table_id, std::string_view node_id) {
  return fmt::format("{}:{}", table_id, node_id);
}

std::string drive_unique_local_name(std::string_view safe_name, bool is_dir,
                                    const std::function<bool(std::string_view)>& taken) {
  std::string candidate(safe_name);
  auto [stem, ext] = drive_name_split_ext(safe_name);
  // The plain name is tried first, then counters 2, 3 and on; the loop stops only when `taken`
  // answers false.
  for (int counter = 2; taken(candidate); ++counter) {
    candidate = is_dir || !ext ? fmt::format("{} ({})", safe_name, counter)
                               : fmt::format("{} ({}).{}", stem, counter, *ext);
  }
  return candidate;
}

}  // namespace quorvel::drive
