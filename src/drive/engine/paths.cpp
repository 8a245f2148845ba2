/*
 * Pure string helpers for Drive paths: separator normalization, segment splitting and joining,
 * prefix tests and case-insensitive comparison, with no file system access. Returned string_views
 * point into the argument and live only as long as it does. drive_path_within and
 * drive_path_strip_prefix compare bytes exactly, while drive_rel_equal and drive_path_moved_with
 * fold ASCII A-Z.
 */
#include "src/drive/engine/paths.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quorvel::drive {

std::string drive_path_normalize(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  // Looping while start <= size also takes the segment after the last separator; "a//b\\c/" yields
  // a, empty, b, c, empty and returns "a/b/c".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      if (!out.empty()) out += '/';
      out.append(path.substr(start, end - start));
    }
    // end never exceeds size, so start reaches size + 1 and the loop ends; an empty path returns
    // empty.
    start = end + 1;
  }
  return out;
}

std::string_view drive_path_file_name(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::string_view drive_path_parent(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

std::string drive_path_join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return fmt::format("{}/{}", a, b);
}

std::pair<std::string_view, std::optional<std::string_view>> drive_name_split_ext(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A leading dot keeps ".bashrc" whole, a trailing dot gives no empty extension, and "a.tar.gz"
  // splits into "a.tar" and "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool drive_path_within(std::string_view path, std::string_view prefix) {
  if (prefix.empty() || path == prefix) return true;
  // The '/' test keeps prefix "docs" from matching "docs2/x".
  return path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/';
}

std::optional<std::string_view> drive_path_strip_prefix(std::string_view path, std::string_view prefix) {
  if (prefix.empty()) return path;
  if (path == prefix) return std::string_view();
  // Skips the prefix and its '/': "a/b/c" with prefix "a" gives "b/c".
  if (drive_path_within(path, prefix)) return path.substr(prefix.size() + 1);
  return std::nullopt;
}

bool drive_rel_equal(std::string_view a, std::string_view b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  // The two-range std::equal returns false on differing lengths, so no separate size check is
  // needed.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](unsigned char x, unsigned char y) { return fold(x) == fold(y); });
}

std::optional<std::string> drive_path_moved_with(std::string_view path, std::string_view from,
                                                 std::string_view to) {
  // Only paths strictly below from qualify. The prefix matches without case but is replaced whole
  // by to: "docs/a.txt", from "Docs", to "Notes" gives "Notes/a.txt".
  if (path.size() <= from.size() || path[from.size()] != '/' ||
      !drive_rel_equal(path.substr(0, from.size()), from))
    return std::nullopt;
  return std::string(to) + std::string(path.substr(from.size()));
}

std::string drive_server_path(std::string_view path) {
  // An empty path gives "/".
  return "/" + drive_path_normalize(path);
}

}  // namespace quorvel::drive
