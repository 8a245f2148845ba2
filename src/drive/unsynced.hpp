#pragma once

// Keeping a file that is not in sync when Drive goes away: it moves to the unsynced-files folder at the same
// relative place, under "name (2).ext", "name (3).ext" ... when the name is taken. Nothing is ever replaced.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel::drive {

// Moves `file` to `unsynced_folder` joined with each non-empty part of `rel`; answers where it went. A name
// taken while moving takes the next number.
std::expected<std::filesystem::path, std::error_code> drive_keep_unsynced_file(
    const std::filesystem::path& file, const std::filesystem::path& unsynced_folder, std::string_view rel);

}  // namespace quorvel::drive
