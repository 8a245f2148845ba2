#include "src/drive/unsynced.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include <fmt/format.h>

namespace quorvel::drive {

std::expected<std::filesystem::path, std::error_code> drive_keep_unsynced_file(
    const std::filesystem::path& file, const std::filesystem::path& unsynced_folder, std::string_view rel) {
  std::filesystem::path target = unsynced_folder;
  for (std::size_t start = 0; start <= rel.size();) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (end > start) target /= std::string(rel.substr(start, end - start));
    start = end + 1;
  }
  std::error_code error;
  std::filesystem::create_directories(target.parent_path(), error);
  if (error) return std::unexpected(error);
  const std::string name = target.filename().string();
  // The extension starts at the last dot that is neither the first nor the last character.
  std::size_t dot = name.rfind('.');
  bool has_ext = dot != std::string::npos && dot != 0 && dot + 1 != name.size();
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  for (int n = 2;; ++n) {
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
    target.replace_filename(fmt::format("{} ({}){}", stem, n, ext));
  }
}

}  // namespace quorvel::drive
