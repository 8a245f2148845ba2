#pragma once

// Paths of the Drive engine. A relative path (`rel`) lies inside the Drive folder: "/" separated, no leading
// or trailing "/", no empty segment; its first segment is a drive root's local folder. Relative paths compare
// ASCII case-insensitively (A-Z only). Service paths are kept normalized and compare byte for byte.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::drive {

// Splits on "/" and "\", drops empty parts, joins with "/" ("." and ".." stay).
std::string drive_path_normalize(std::string_view path);
// The text after the last "/", or the whole text.
std::string_view drive_path_file_name(std::string_view rel);
// The text before the last "/", or empty.
std::string_view drive_path_parent(std::string_view rel);
std::string drive_path_join(std::string_view a, std::string_view b);
// Stem and extension split at the last "."; no extension when there is no ".", or it is the first or the last
// character.
std::pair<std::string_view, std::optional<std::string_view>> drive_name_split_ext(std::string_view name);
// The path is the prefix, lies below it, or the prefix is empty (exact comparison).
bool drive_path_within(std::string_view path, std::string_view prefix);
// What follows the prefix and its "/" when drive_path_within holds.
std::optional<std::string_view> drive_path_strip_prefix(std::string_view path, std::string_view prefix);
// ASCII case-insensitive equality, the comparison of relative paths.
bool drive_rel_equal(std::string_view a, std::string_view b);
// Where a path below folder `from` is once that folder is renamed to `to`; none when it does not lie below
// `from` (ASCII case-insensitive).
std::optional<std::string> drive_path_moved_with(std::string_view path, std::string_view from,
                                                 std::string_view to);
// The service path a request sends: "/" followed by the normalized path.
std::string drive_server_path(std::string_view path);

}  // namespace quorvel::drive
