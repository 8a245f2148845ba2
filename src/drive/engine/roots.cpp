/*
 * Maps between local relative paths in the Drive folder and service locations, in both directions.
 * Each direction recomputes the root folder names through local_names, so both agree on which
 * folder belongs to which root. drive_resolve_root uses the first segment to pick a root folder
 * and, under a SHARED_WITH_ME root, the second segment to pick a shared item.
 * drive_engine_local_rel goes back the other way, trying the deepest enclosing shared item first
 * and then the deepest ordinary root of the same table.
 */
#include "src/drive/engine/roots.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "src/drive/engine/error.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {
namespace {

// One naming for every caller, so a path and the folder it was made in always agree.
std::vector<RootFolder> local_names(const DriveRoots& roots, bool log_unnamed) {
  const std::vector<Root>& drives = roots.drives;
  std::vector<RootFolder> out;
  // Only names already assigned earlier in this pass are checked, ignoring case.
  auto taken = [&](std::string_view candidate) {
    for (const RootFolder& folder : out)
      if (drive_rel_equal(folder.name, candidate)) return true;
    return false;
  };
  // An empty kept name counts as none, so that root is named from its display name.
  auto kept_name = [&](std::size_t i) -> const std::string* {
    auto found = roots.folder_names.find(drives[i].root_key);
    return found == roots.folder_names.end() || found->second.empty() ? nullptr : &found->second;
  };
  for (std::size_t i = 0; i < drives.size(); ++i) {
    // A kept name is used only if no earlier root in this pass claimed it; otherwise the root is
    // named afresh.
    if (const std::string* kept = kept_name(i); kept && !taken(*kept)) {
      out.push_back({i, *kept});
      continue;
    }
    std::string safe = drive_local_safe_name(drives[i].display_name);
    // A root with an empty safe name gets no entry, so folder_of returns null for it and nothing
    // resolves under it.
    if (safe.empty()) {
      if (log_unnamed)
        log::warn(kEngineLogTarget, "drive: a drive without a name gets no folder ({})", drives[i].root_key);
      continue;
    }
    // A name another root keeps is never given away, whatever the order; nor one whose drive went away while
    // its folder is still here.
    std::string name = drive_unique_local_name(safe, true, [&](std::string_view candidate) {
      // Rejects a candidate used earlier in this pass, or kept under any other root key, including
      // keys no longer in drives.
      if (taken(candidate)) return true;
      for (const auto& [key, kept] : roots.folder_names)
        if (key != drives[i].root_key && drive_rel_equal(kept, candidate)) return true;
      return false;
    });
    // Entries follow drives order and carry the index into drives, which folder_of and callers use
    // to map back.
    out.push_back({i, std::move(name)});
  }
  return out;
}

// The pointer points into folders and is valid only while that vector lives; null for a root
// without a folder.
const std::string* folder_of(const std::vector<RootFolder>& folders, std::size_t root) {
  for (const RootFolder& folder : folders)
    if (folder.root == root) return &folder.name;
  return nullptr;
}

}  // namespace

std::vector<RootFolder> drive_roots_local_names(const DriveRoots& roots) {
  return local_names(roots, true);
}

std::optional<RootMatch> drive_resolve_root(const DriveRoots& roots, std::string_view rel) {
  const std::string path = drive_path_normalize(rel);
  const std::size_t slash = path.find('/');
  // A normalized path without '/' is a root folder itself, or empty, and has no service location.
  if (slash == std::string::npos) return std::nullopt;
  const std::string_view first = std::string_view(path).substr(0, slash);
  const std::string_view rest = std::string_view(path).substr(slash + 1);

  const Root* root = nullptr;
  // Logging is off here, so only drive_roots_local_names reports roots without a name.
  for (const RootFolder& folder : local_names(roots, false)) {
    if (drive_rel_equal(folder.name, first)) {
      root = &roots.drives[folder.root];
      break;
    }
  }
  if (!root) return std::nullopt;

  // Under SHARED_WITH_ME, the segment after the root folder names a shared item of that table;
  // "Shared/Report/a.txt" with an item named "report" joins that item's path with the service form
  // of "a.txt", and "Shared/Report" gives the item's path.
  if (root->kind == RootKind::SharedWithMe) {
    const std::size_t cut = rest.find('/');
    const std::string_view name = rest.substr(0, cut);
    const std::string_view tail = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    for (const SharedRoot& shared : roots.shared) {
      // Shared items with an empty name have no local folder and are skipped.
      if (shared.table_id != root->table_id || shared.name.empty() || !drive_rel_equal(shared.name, name))
        continue;
      return RootMatch{root->root_key, root->table_id,
                       drive_path_join(shared.path, drive_server_rest_from_local(tail)), shared.writable};
    }
    return std::nullopt;
  }
  // The root path is normalized before joining, so "/Team/" becomes "Team".
  return RootMatch{root->root_key, root->table_id,
                   drive_path_join(drive_path_normalize(root->path), drive_server_rest_from_local(rest)),
                   root->writable};
}

bool drive_path_outside_roots(const DriveRoots& roots, std::string_view rel) {
  // A name that is not UTF-8 has no name on the service: the item stays here, as the user's own.
  return drive_path_has_ignored_part(rel) || !base::is_valid_utf8(rel) || !drive_resolve_root(roots, rel);
}

bool drive_engine_path_writable(const DriveRoots& roots, std::string_view rel) {
  auto match = drive_resolve_root(roots, rel);
  // No match, or a writable one, counts as writable. Otherwise a root with that key that is not
  // SHARED_WITH_ME still makes it writable, so a read-only flag only holds for shared items.
  if (!match || match->writable) return true;
  for (const Root& root : roots.drives)
    if (root.root_key == match->root_key && root.kind != RootKind::SharedWithMe) return true;
  return false;
}

const Root* drive_roots_shared_with_me_root(const std::vector<Root>& roots, std::string_view table_id) {
  for (const Root& root : roots)
    if (root.kind == RootKind::SharedWithMe && root.table_id == table_id) return &root;
  return nullptr;
}

std::optional<LocalRel> drive_engine_local_rel(const DriveRoots& roots, std::string_view table_id,
                                               std::string_view service_path) {
  const std::string path = drive_path_normalize(service_path);
  const std::vector<RootFolder> folders = local_names(roots, false);

  // Shared items are tried only when the table has a SHARED_WITH_ME root and the list of shared
  // items is non-empty.
  if (const Root* shared_root = drive_roots_shared_with_me_root(roots.drives, table_id);
      shared_root && !roots.shared.empty()) {
    const SharedRoot* best = nullptr;
    for (const SharedRoot& shared : roots.shared) {
      if (shared.table_id != table_id || shared.name.empty() || !drive_path_within(path, shared.path))
        continue;
      // The longest enclosing path wins, and >= lets a later item win a tie.
      if (!best || shared.path.size() >= best->path.size()) best = &shared;
    }
    if (best) {
      const std::string* folder =
          folder_of(folders, static_cast<std::size_t>(shared_root - roots.drives.data()));
      // A shared-with-me root without a folder leaves the item with no local place, and ordinary
      // roots are not tried.
      if (!folder) return std::nullopt;
      // strip_prefix cannot fail here because drive_path_within held for best; an item at exactly
      // the shared path yields just folder/name.
      return LocalRel{
          shared_root->root_key,
          drive_path_join(drive_path_join(*folder, best->name),
                          drive_local_rest_from_server(*drive_path_strip_prefix(path, best->path)))};
    }
  }

  // Among ordinary roots of this table, the longest root path containing the service path wins,
  // and a later root wins a tie.
  const Root* best = nullptr;
  std::string best_path;
  std::string_view remainder;
  for (const Root& root : roots.drives) {
    if (root.kind == RootKind::SharedWithMe || root.table_id != table_id) continue;
    std::string root_path = drive_path_normalize(root.path);
    auto rest = drive_path_strip_prefix(path, root_path);
    if (!rest || (best && root_path.size() < best_path.size())) continue;
    best = &root;
    best_path = std::move(root_path);
    remainder = *rest;
  }
  // An empty remainder means the service path is the root's own folder, which has no relative
  // path.
  if (!best || remainder.empty()) return std::nullopt;
  const std::string* folder = folder_of(folders, static_cast<std::size_t>(best - roots.drives.data()));
  if (!folder) return std::nullopt;
  return LocalRel{best->root_key, drive_path_join(*folder, drive_local_rest_from_server(remainder))};
}

}  // namespace quorvel::drive
