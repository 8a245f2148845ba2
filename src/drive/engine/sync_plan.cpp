/*
 * Turns items from a listing or change feed into local node rows and plans what the local side
 * must do for each one: create, update, move or list a folder. Timestamps are parsed into Unix
 * milliseconds as part of that mapping. A set of path helpers decides whether two relative paths
 * are the same, nested or unrelated. Planned actions are stable-sorted by path depth so that a
 * folder's action comes before anything inside it.
 */
#include <algorithm>
#include <charconv>

#include "src/drive/engine/names.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/engine/sync.hpp"

namespace quorvel::drive {

namespace {

// Reads exactly `count` decimal digits starting at `at` into `out`; it fails if the text is too
// short or a character is not a digit, and `out` may be partly written by then.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// Counts days from 1970-01-01 using years that start in March, so a leap day falls at the end of
// its year; for example, 1970-03-01 gives era 4, yoe 370, doy 0, doe 135139, and 584388 + 135139 −
// 719468 = 59.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

template <class Item>
std::optional<DriveNode> node_from(const DriveRoots& roots, std::string_view table_id, const Item& item) {
  auto local = drive_engine_local_rel(roots, table_id, item.path);
  if (!local) return std::nullopt;
  DriveNode node;
  node.node_id = item.node_id;
  node.table_id = std::string(table_id);
  node.root_key = std::move(local->root_key);
  node.rel = std::move(local->rel);
  node.server_path = drive_path_normalize(item.path);
  node.is_dir = item.node_type == NodeType::Folder;
  node.version = item.version;
  node.sha256 = item.sha256;
  // A missing size is stored as 0, and a missing or unparseable content time gives an mtime of 0.
  node.size = item.size_bytes.value_or(0);
  node.mtime_ms = item.content_updated_at ? drive_parse_rfc3339_ms(*item.content_updated_at).value_or(0) : 0;
  node.state = NodeState::Synced;
  return node;
}

}  // namespace

std::optional<int64_t> drive_parse_rfc3339_ms(std::string_view t) {
  int year, month, day, hour, minute, second;
  // The fixed part "YYYY-MM-DDTHH:MM:SS" needs 19 characters; the first digits check fails on
  // shorter text, so the indexing after it stays in bounds.
  if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day))
    return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  if (!digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
      !digits(t, 17, 2, second))
    return std::nullopt;
  // A second value of 60 is accepted, which allows a leap second.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::size_t at = 19;
  int64_t millis = 0;
  // Only the first three fraction digits count, because `scale` drops to 0 after them; ".1234"
  // gives 100 + 20 + 3 + 0 = 123, so the value is truncated, not rounded.
  if (at < t.size() && t[at] == '.') {
    ++at;
    std::size_t start = at;
    int64_t scale = 100;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      millis += (t[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  // A zone designator is required, so a local time with no offset is rejected.
  if (at >= t.size()) return std::nullopt;
  int64_t offset_min = 0;
  if (t[at] == 'Z' || t[at] == 'z') {
    ++at;
  } else if (t[at] == '+' || t[at] == '-') {
    int oh, om;
    // The offset must be exactly "±HH:MM", and nothing may follow it.
    if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' || !digits(t, at + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // The offset is subtracted from the clock time, so "02:00+02:00" gives 00:00 UTC.
    offset_min = (t[at] == '+' ? 1 : -1) * (oh * 60 + om);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // For example, 1970-01-01T00:00:01.5Z gives 0 days, 1 second and 500 ms, which is 1500.
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_min * 60;
  return secs * 1000 + millis;
}

std::optional<DriveNode> drive_engine_node_from_remote(const DriveRoots& roots, std::string_view table_id,
                                                       const RemoteNode& item) {
  return node_from(roots, table_id, item);
}

std::optional<DriveNode> drive_engine_node_from_remote(const DriveRoots& roots, std::string_view table_id,
                                                       const Change& item) {
  return node_from(roots, table_id, item);
}

PlaceholderRecord drive_engine_node_placeholder(const DriveNode& node, const DriveRoots& roots) {
  // Only a file can be marked read-only, and only when its path is not writable under the roots.
  return PlaceholderRecord{node.node_id, node.table_id,
                           node.size,    node.mtime_ms,
                           node.is_dir,  !node.is_dir && !drive_engine_path_writable(roots, node.rel)};
}

StoreResult<std::vector<SyncAction>> drive_engine_plan_item(DriveStore& store, const DriveNode& n,
                                                            bool list) {
  auto stored = drive_store_node_by_id(store, n.table_id, n.node_id);
  if (!stored) return std::unexpected(stored.error());
  return drive_engine_plan_against(*stored, n, list);
}

std::vector<SyncAction> drive_engine_plan_against(const std::optional<DriveNode>& stored, const DriveNode& n,
                                                  bool list) {
  std::vector<SyncAction> actions;
  // With no stored row, the item is created; a folder also gets a listing of its contents when
  // `list` is set.
  if (!stored) {
    actions.push_back({SyncAction::CreateItem{n}});
    if (list && n.is_dir) actions.push_back({SyncAction::ListFolder{n.table_id, n.server_path}});
    return actions;
  }
  const DriveNode& s = *stored;
  bool changed;
  // Folders never count as changed in content. Files compare digests when both sides have one,
  // then version presence and value, and finally size.
  if (n.is_dir || s.is_dir)
    changed = false;
  else if (n.sha256 && s.sha256)
    changed = *n.sha256 != *s.sha256;
  else if (n.version.has_value() != s.version.has_value() || (n.version && *n.version != *s.version))
    changed = true;
  else
    changed = n.size != s.size;
  // At the same path, an item where nothing differs gets no action. At a different path, a move is
  // planned and carries the `changed` flag, so the content is refreshed too.
  if (n.rel == s.rel) {
    if (!changed && n.version == s.version && n.server_path == s.server_path && n.size == s.size)
      return actions;
    actions.push_back({SyncAction::UpdateItem{n, changed}});
  } else {
    actions.push_back({SyncAction::MoveItem{n, changed}});
  }
  return actions;
}

namespace {
// A drive's own folder, or a shared item's place under the shared-with-me folder: made whatever the store
// says.
bool is_place_of_root(const DriveRoots& roots, std::string_view rel) {
  // A path that resolves to no root counts as a root's place. Otherwise, only a one-slash path
  // whose first part is the shared-with-me folder counts.
  if (!drive_resolve_root(roots, rel)) return true;
  if (std::count(rel.begin(), rel.end(), '/') != 1) return false;
  for (const RootFolder& folder : drive_roots_local_names(roots))
    if (drive_rel_equal(folder.name, rel.substr(0, rel.find('/'))))
      return roots.drives[folder.root].kind == RootKind::SharedWithMe;
  return false;
}
}  // namespace

// Applied as a new item, such a change (an upload's echo arriving after the folder's trash, say) made the
// folder again as a plain folder nothing tracks, and the folder's own trash in the feed found no row to take
// it away.
StoreResult<bool> drive_sync_folder_removed_here(DriveStore& store, DriveHost& host, const DriveRoots& roots,
                                                 const DriveNode& node,
                                                 const std::optional<std::string>& parent_id) {
  std::string_view parent = drive_path_parent(node.rel);
  // The folder counts as removed only when the parent is an ordinary folder, is absent here, and
  // has no row in the store.
  if (!parent_id || is_place_of_root(roots, parent) || host.stat(parent)) return false;
  auto folder = drive_store_node_by_id(store, node.table_id, *parent_id);
  if (!folder) return std::unexpected(folder.error());
  return !*folder;
}

bool drive_sync_paths_related(std::string_view a, std::string_view b) {
  // An empty path is related to nothing, not even to another empty path.
  if (a.empty() || b.empty()) return false;
  auto under = [](std::string_view inner, std::string_view outer) {
    // A separator must follow the prefix, so "a/b" lies under "a" but "ab" does not.
    return inner.size() > outer.size() && inner[outer.size()] == '/' &&
           drive_rel_equal(inner.substr(0, outer.size()), outer);
  };
  return drive_rel_equal(a, b) || under(a, b) || under(b, a);
}

bool drive_sync_related_to_any(std::string_view rel, std::span<const std::string> paths) {
  return std::ranges::any_of(paths,
                             [&](const std::string& path) { return drive_sync_paths_related(rel, path); });
}

bool drive_sync_any_at_or_above(std::string_view rel, std::span<const std::string> paths) {
  return std::ranges::any_of(paths, [&](const std::string& path) {
    // The length check keeps only equal paths and ancestors of `rel`, leaving out descendants.
    return path.size() <= rel.size() && drive_sync_paths_related(rel, path);
  });
}

bool drive_sync_is_foreign_placeholder(const LocalMeta& meta, const DriveNode& node) {
  // Only an in-sync file placeholder whose identity is missing or belongs to another item counts
  // as foreign.
  return !meta.is_dir && meta.is_placeholder && meta.in_sync &&
         (!meta.identity || *meta.identity != drive_identity(node.table_id, node.node_id));
}

namespace {
const DriveNode* action_node(const SyncAction& action) {
  return std::visit(
      [](const auto& a) -> const DriveNode* {
        // An action with no node field is treated as depth 0, so it sorts first.
        if constexpr (requires { a.node; })
          return &a.node;
        else
          return nullptr;
      },
      action.value);
}
std::size_t depth(const SyncAction& action) {
  const DriveNode* node = action_node(action);
  // An empty rel has depth 0, "a" has depth 1 and "a/b" has depth 2.
  if (!node || node->rel.empty()) return 0;
  return static_cast<std::size_t>(std::count(node->rel.begin(), node->rel.end(), '/')) + 1;
}
}  // namespace

void drive_sync_order_by_depth(std::vector<SyncAction>& actions) {
  // Because the sort is stable, actions at the same depth keep the order they were planned in.
  std::stable_sort(actions.begin(), actions.end(),
                   [](const SyncAction& a, const SyncAction& b) { return depth(a) < depth(b); });
}

}  // namespace quorvel::drive
