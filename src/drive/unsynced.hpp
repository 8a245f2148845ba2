#pragma once

// Keeping a file that is not in sync when Drive goes away: it moves to the unsynced-files folder at the same
// relative place, under "name (2).ext", "name (3).ext" ... when the name is taken. Nothing is ever replaced.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::drive {

// Moves an item without replacing anything: true when moved, false when the target's name is taken, or why
// the move failed.
using DriveMoveNoReplace = std::function<std::expected<bool, std::string>(const std::filesystem::path&,
                                                                          const std::filesystem::path&)>;

// Moves `file` to `unsynced_folder` joined with each non-empty part of `rel`; answers where it went. A name
// taken while moving takes the next number. Unset `move`: a plain rename.
std::expected<std::filesystem::path, std::string> drive_keep_unsynced_file(
    const std::filesystem::path& file, const std::filesystem::path& unsynced_folder, std::string_view rel,
    const DriveMoveNoReplace& move = {});

}  // namespace quorvel::drive
