/*
 * Fetches the drive roots and the items shared with the user, names a local folder for each shared
 * item, and reconciles the remembered root folder names with the current drives.
 * drive_engine_roots_check drives the work: it lists roots, pages through shared items, builds a
 * new DriveRoots on top of the current folder names, lets drive_engine_keep_root_folders settle
 * names and move renamed folders, then publishes the result. After that it refreshes read-only
 * state on files whose access changed and, only when the roots differ, creates new root folders,
 * removes emptied old ones and rechecks every table, old and new.
 */
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/log.hpp"
#include "src/drive/engine/engine_steps.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {

namespace {

// A missing role counts as read-only, as does any role other than the three listed.
bool writable_role(const std::optional<std::string>& role) {
  return role && (*role == "OWNER" || *role == "EDITOR" || *role == "MANAGER");
}

// Every item shared through the SHARED_WITH_ME roots, page by page; any error ends the listing.
boost::asio::awaitable<DriveResult<std::vector<SharedItem>>> list_shared(const DriveRequestFn& request,
                                                                         const std::vector<Root>& roots) {
  std::vector<SharedItem> items;
  for (const Root& root : roots) {
    if (root.kind != RootKind::SharedWithMe) continue;
    std::optional<std::string> cursor;
    for (;;) {
      auto page = co_await drive_api_shared_with_me(request, root.table_id, cursor);
      // Items already gathered from earlier pages or roots are dropped, so a partial listing is
      // never returned.
      if (!page) co_return std::unexpected(page.error());
      for (SharedListing& entry : page->items)
        items.push_back(SharedItem{std::move(entry.node), root.table_id, writable_role(entry.role)});
      // Paging stops when the page says there is no more, and also when it claims more but gives
      // no cursor, so the loop cannot repeat the same page forever.
      if (!page->has_more || !page->next_cursor) break;
      cursor = page->next_cursor;
    }
  }
  co_return items;
}

}  // namespace

// Names are unique only among items of the same table, so two tables may each hold a root called
// "Report", while a second "Report" in one table gets a distinct name from
// drive_unique_local_name. The order of items decides which one keeps the plain name.
std::vector<SharedRoot> drive_shared_roots_named(const std::vector<SharedItem>& items) {
  std::vector<SharedRoot> out;
  for (const SharedItem& item : items) {
    // A node with an empty name falls back to the last part of its path.
    std::string_view name = item.node.name.empty() ? drive_path_file_name(item.node.path) : item.node.name;
    std::string safe = drive_local_safe_name(name);
    bool is_dir = item.node.node_type == NodeType::Folder;
    if (safe.empty()) {
      log::warn(kEngineLogTarget, "drive: a shared item without a name gets no place ({})",
                item.node.node_id);
      continue;
    }
    // The callback checks only the roots already placed, so uniqueness depends on the order in
    // which items arrive.
    std::string unique = drive_unique_local_name(safe, is_dir, [&](std::string_view candidate) {
      for (const SharedRoot& root : out)
        if (root.table_id == item.table_id && drive_rel_equal(root.name, candidate)) return true;
      return false;
    });
    out.push_back(SharedRoot{item.table_id, item.node.node_id, drive_path_normalize(item.node.path),
                             std::move(unique), is_dir, item.writable});
  }
  return out;
}

namespace {

// Files whose access changed get their read-only state refreshed in place, keeping their data.
void update_access(Engine& engine, const DriveRoots& old_roots, const DriveRoots& roots) {
  DriveEngineShared& shared = *engine.shared;
  for (const SharedRoot& item : roots.shared) {
    bool changed = false;
    // An item with no earlier entry counts as unchanged, so a newly shared item is skipped here.
    for (const SharedRoot& old : old_roots.shared)
      if (old.table_id == item.table_id && old.node_id == item.node_id && old.writable != item.writable)
        changed = true;
    if (!changed) continue;
    const Root* root = drive_roots_shared_with_me_root(roots.drives, item.table_id);
    if (!root) continue;
    // The same naming as the folders themselves, so a numbered root folder ("Team (2)") is found too.
    std::optional<std::string> folder;
    for (const RootFolder& named : drive_roots_local_names(roots))
      if (&roots.drives[named.root] == root) folder = named.name;
    if (!folder) continue;
    std::string path = fmt::format("{}/{}", *folder, item.name);
    auto rows = drive_store_list_subtree(*shared.store, path);
    if (!rows) {
      log::warn(kEngineLogTarget, "drive: {}", rows.error().text);
      continue;
    }
    for (const DriveNode& node : *rows) {
      // Folders, files not yet synced, and files the host does not report as an in-sync
      // placeholder are left alone, so no local data or pending change is overwritten.
      if (node.is_dir || node.state != NodeState::Synced) continue;
      auto meta = shared.host->stat(node.rel);
      if (!meta || !meta->is_placeholder || !meta->in_sync) continue;
      auto done =
          shared.host->update_placeholder(node.rel, drive_engine_node_placeholder(node, roots), false);
      if (!done)
        log::info(kEngineLogTarget, "drive: couldn't update access on {}: {}", node.rel, done.error());
    }
  }
}

}  // namespace

void drive_engine_keep_root_folders(DriveEngineShared& shared, DriveRoots& roots) {
  auto remembered = drive_store_root_folders(*shared.store);
  if (!remembered) {
    // The names in force stay as they are; nothing is renamed on a guess.
    log::warn(kEngineLogTarget, "drive: {}", remembered.error().text);
    return;
  }
  std::map<std::string, KeptRootFolder> by_key;
  // If two remembered entries share a key, the later one wins.
  for (KeptRootFolder& folder : *remembered) by_key[folder.root_key] = std::move(folder);
  // From here on, names are rebuilt only from what the store remembers; an earlier return leaves
  // them as they were.
  roots.folder_names.clear();
  std::vector<std::pair<std::size_t, std::string>> renamed;  // root index, the folder it had
  for (std::size_t i = 0; i < roots.drives.size(); ++i) {
    auto found = by_key.find(roots.drives[i].root_key);
    if (found == by_key.end()) continue;
    // The same display name keeps the folder it had. A changed display name is queued so the
    // folder can follow the new name.
    if (found->second.display_name == roots.drives[i].display_name)
      roots.folder_names[found->first] = found->second.name;
    else
      renamed.emplace_back(i, found->second.name);
  }
  // The folder of a drive that went away keeps its name from new drives for as long as it is here.
  for (const auto& [key, folder] : by_key) {
    const bool listed = std::any_of(roots.drives.begin(), roots.drives.end(),
                                    [&](const Root& root) { return root.root_key == key; });
    if (!listed && shared.host->stat(folder.name)) roots.folder_names[key] = folder.name;
  }
  // The display name the folder was given for, per root: a move that fails is tried again next time.
  std::map<std::string, std::string> named_for;
  const std::vector<RootFolder> fresh = drive_roots_local_names(roots);
  for (const auto& [index, old_name] : renamed) {
    const Root& root = roots.drives[index];
    auto now = std::find_if(fresh.begin(), fresh.end(), [&](const RootFolder& f) { return f.root == index; });
    // If no fresh name is computed for the root, the old folder name is kept.
    std::string name = now == fresh.end() ? old_name : now->name;
    // If the old folder is no longer on disk, nothing is moved and the root simply takes the new
    // name.
    if (name != old_name && shared.host->stat(old_name)) {
      // A renamed drive moves as a whole, its rows and queued work with it.
      if (auto moved = shared.host->rename(old_name, name); !moved) {
        log::warn(kEngineLogTarget, "drive: couldn't move {} to {}: {}", old_name, name, moved.error());
        // Recording the old display name makes the next run see the drive as renamed again and
        // retry the move.
        named_for[root.root_key] = by_key[root.root_key].display_name;
        name = old_name;
      } else {
        log::info(kEngineLogTarget, "drive: {} is now {}", old_name, name);
        if (auto rows = drive_store_rename_subtree(*shared.store, old_name, name, "", ""); !rows)
          log::warn(kEngineLogTarget, "drive: {}", rows.error().text);
        // Jobs queued under the old folder are taken out and queued again under the new one.
        if (auto jobs = drive_store_take_jobs_below(*shared.store, old_name, name); !jobs)
          log::warn(kEngineLogTarget, "drive: {}", jobs.error().text);
        else if (!jobs->empty())
          drive_store_enqueue_job(*shared.store, *jobs);
      }
    }
    roots.folder_names[root.root_key] = std::move(name);
  }
  std::vector<KeptRootFolder> keep;
  for (const RootFolder& folder : drive_roots_local_names(roots)) {
    const Root& root = roots.drives[folder.root];
    auto was = named_for.find(root.root_key);
    // A root whose move failed is saved with its old display name. Every other root is saved with
    // its current display name.
    keep.push_back({root.root_key, was == named_for.end() ? root.display_name : was->second, folder.name});
    roots.folder_names[root.root_key] = folder.name;
  }
  // Entries for drives that went away stay remembered only while their folder still reserves a
  // name.
  for (const auto& [key, folder] : by_key)
    if (roots.folder_names.contains(key) &&
        std::none_of(keep.begin(), keep.end(), [&](const KeptRootFolder& k) { return k.root_key == key; }))
      keep.push_back(folder);
  if (auto saved = drive_store_set_root_folders(*shared.store, keep); !saved)
    log::warn(kEngineLogTarget, "drive: {}", saved.error().text);
}

boost::asio::awaitable<void> drive_engine_roots_check(Engine& engine) {
  DriveEngineShared& shared = *engine.shared;
  EngineLoopState& loop = engine.loop;
  auto reply = co_await drive_api_roots(shared.app.request);
  if (!reply) {
    // A FORBIDDEN reply blocks the loop instead of being recorded as the last error.
    if (reply.error().is("FORBIDDEN"))
      loop.blocked = true;
    else
      drive_engine_set_last_error(loop, reply.error());
    co_return;
  }
  if (!reply->policy.desktop_sync_enabled) {
    loop.blocked = true;
    co_return;
  }
  auto items = co_await list_shared(shared.app.request, reply->roots);
  if (!items) {
    drive_engine_set_last_error(loop, items.error());
    co_return;
  }
  // Roots count as loaded only after both listings succeed.
  loop.roots_loaded = true;
  DriveRoots old_roots = drive_engine_roots_snapshot(shared);
  // Starting from the current folder names means that, if the store cannot be read, the names in
  // force carry over unchanged.
  DriveRoots roots{std::move(reply->roots), drive_shared_roots_named(*items), old_roots.folder_names};
  drive_engine_keep_root_folders(shared, roots);
  // The comparison is made after folder names are settled, so a pure rename of local folders also
  // counts as a change.
  bool changed = roots != old_roots;
  *shared.roots.write() = roots;
  *shared.shared_items.write() = std::move(*items);
  drive_engine_release_held_for_shares(loop);
  // This runs on every check, even when the roots compare equal.
  update_access(engine, old_roots, roots);
  if (!changed) co_return;

  drive_engine_create_root_folders(shared);
  std::vector<RootFolder> now = drive_roots_local_names(roots);
  for (const RootFolder& old : drive_roots_local_names(old_roots)) {
    bool kept = false;
    // Folder names are compared with drive_rel_equal rather than ==, so an old folder whose name
    // matches a current one under that comparison is kept.
    for (const RootFolder& folder : now) kept = kept || drive_rel_equal(folder.name, old.name);
    if (kept) continue;
    // Only an empty folder goes; one that cannot be listed is not taken for empty.
    auto names = shared.host->list_dir(old.name);
    // A failed removal is ignored, and the next check that sees a change tries again.
    if (names && names->empty()) (void)shared.host->remove(old.name);
  }
  // Old and new table ids are merged without duplicates, so tables that disappeared are checked as
  // well as new ones.
  std::vector<std::string> tables = drive_roots_table_ids(old_roots.drives);
  for (const std::string& table : drive_roots_table_ids(roots.drives))
    if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
  drive_engine_check_drives(engine, tables);
}

}  // namespace quorvel::drive
