/*
 * Moves a file out of Drive into the unsynced folder at its relative place. It creates the parent
 * folders first, then tries the plain name and numbered names until a move that never replaces
 * anything succeeds.
 */
#include "src/drive/unsynced.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quorvel::drive {

namespace {

std::expected<bool, std::string> rename_no_replace(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // RENAME_NOREPLACE fails with EEXIST instead of overwriting; that answers false, which the
  // caller reads as a name that is taken.
  if (errno == EEXIST) return false;
  return std::unexpected(std::string(std::strerror(errno)));
}

}  // namespace

std::expected<std::filesystem::path, std::string> drive_keep_unsynced_file(
    const std::filesystem::path& file, const std::filesystem::path& unsynced_folder, std::string_view rel,
    const DriveMoveNoReplace& move) {
  std::filesystem::path target = unsynced_folder;
  // Splits `rel` on '/' and skips empty parts: "a//b/" adds "a", then "b".
  for (std::size_t start = 0; start <= rel.size();) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (end > start) target /= std::string(rel.substr(start, end - start));
    start = end + 1;
  }
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) return std::unexpected(error.message());
  const std::string name = target.filename().string();
  // The extension starts at the last dot that is neither the first nor the last character.
  std::size_t dot = name.rfind('.');
  // Examples: "report.tar.gz" gives stem "report.tar" and ext ".gz", so the next name is
  // "report.tar (2).gz"; ".bashrc" and "notes." have no extension.
  bool has_ext = dot != std::string::npos && dot != 0 && dot + 1 != name.size();
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  // The first try uses the plain name and the next ones "name (2).ext", "name (3).ext"; any error
  // other than a taken name ends the loop.
  for (int n = 2;; ++n) {
    auto moved = move ? move(file, target) : rename_no_replace(file, target);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (*moved) return target;
    target.replace_filename(fmt::format("{} ({}){}", stem, n, ext));
  }
}

}  // namespace quorvel::drive
