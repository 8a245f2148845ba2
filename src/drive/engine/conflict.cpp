/*
 * Finds a free path for a conflict copy in the same folder as the file, trying numbered candidates
 * in turn. Each candidate must be absent both on disk, per the caller's callback, and in the state
 * store. A store failure stops the search at once.
 */
#include "src/drive/engine/conflict.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {
namespace {

constexpr int kMaxConflictCopies = 999;

// Drops the characters in the set, parentheses included, which would otherwise break the
// "(conflict …)" tag. A name that is left empty, or all whitespace, becomes "this computer".
std::string who_of(std::string_view computer_name) {
  std::string who;
  for (char c : computer_name)
    if (std::string_view("\"()*/:<>?\\|").find(c) == std::string_view::npos) who += c;
  std::string_view trimmed = base::trim_unicode_whitespace(who);
  return trimmed.empty() ? "this computer" : std::string(trimmed);
}

}  // namespace

std::expected<std::string, std::string> drive_sync_conflict_name(DriveStore& store, const LocalExists& exists,
                                                                 const ConflictLabel& label,
                                                                 std::string_view rel) {
  const std::string_view dir = drive_path_parent(rel);
  const auto [stem, ext] = drive_name_split_ext(drive_path_file_name(rel));
  const std::string who = who_of(label.computer_name);
  // For example, "docs/plan.txt" from DESK01 on 2026-03-05 tries "plan (conflict DESK01
  // 2026-03-05).txt", then "… 2026-03-05 2).txt", up to 999.
  for (int n = 1; n <= kMaxConflictCopies; ++n) {
    const std::string tag = n == 1 ? fmt::format("conflict {} {}", who, label.date)
                                   : fmt::format("conflict {} {} {}", who, label.date, n);
    const std::string name =
        ext ? fmt::format("{} ({}).{}", stem, tag, *ext) : fmt::format("{} ({})", stem, tag);
    std::string candidate = drive_path_join(dir, name);
    // The disk check comes first, so the store is asked only about names that are free on disk.
    if (exists(candidate)) continue;
    auto stored = drive_store_node_by_rel(store, candidate);
    if (!stored) return std::unexpected(fmt::format("state store: {}", stored.error().text));
    if (!*stored) return candidate;
  }
  return std::unexpected(fmt::format("no free conflict name for {}", rel));
}

}  // namespace quorvel::drive
