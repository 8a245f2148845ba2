#pragma once

// Names of service items on the local disk: the escaping that makes any service name a valid Windows file
// name of one segment, its undoing, the names the engine ignores, and the placeholder identity.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::drive {

// Escapes as "%XX" (upper-case hex) every " \ : * ? < > | / and control character, and a last character that
// is ".", a space or any of those, so a trailing dot or space never ends a name. "/" is escaped too (and
// never undone), so a service name can never add a path segment; "." and ".." come out as "%2E" and ".%2E".
std::string drive_local_safe_name(std::string_view service_name);
// Each non-empty "/" segment of a service path made safe, joined with "/".
std::string drive_local_rest_from_server(std::string_view service_path);
// Each non-empty "/" segment of a local path with its escapes undone (only those drive_local_safe_name makes,
// "/" excepted), joined with "/".
std::string drive_server_rest_from_local(std::string_view local_path);

// Thumbs.db, desktop.ini, .DS_Store, editors' lock and temporary files.
bool drive_is_ignored_name(std::string_view name);
bool drive_path_has_ignored_part(std::string_view path);

// The placeholder identity "{table_id}:{node_id}", split at the last ":"; none when either side is empty.
std::optional<std::pair<std::string, std::string>> drive_split_identity(std::string_view identity);
std::string drive_identity(std::string_view table_id, std::string_view node_id);

// A local name that `taken` does not hold yet: the safe name itself, else "{} ({})" with a counter from 2,
// the counter going before the extension of a file ("notes (2).txt"). Used for drive roots and shared items
// whose names collide.
std::string drive_unique_local_name(std::string_view safe_name, bool is_dir,
                                    const std::function<bool(std::string_view)>& taken);

}  // namespace quorvel::drive
