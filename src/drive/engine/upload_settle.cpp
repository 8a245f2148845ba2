#include "src/drive/engine/upload_settle.hpp"

#include "base/log.hpp"
#include "src/drive/engine/conflict.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/engine/sync.hpp"
#include "src/drive/engine/upload.hpp"

namespace quorvel::drive {

PlaceholderRecord drive_node_placeholder_record(const DriveNode& node) {
  return PlaceholderRecord{node.node_id, node.table_id, node.size, node.mtime_ms, node.is_dir, false};
}

DriveResult<void> drive_engine_settle_upload(Engine& engine, std::string_view table_id, std::string_view rel,
                                             const RemoteNode& committed) {
  DriveEngineShared& shared = *engine.shared;
  DriveRoots roots = drive_engine_roots_snapshot(shared);
  std::optional<DriveNode> built = drive_engine_node_from_remote(roots, table_id, committed);
  DriveNode node;
  if (built) {
    node = std::move(*built);
  } else {
    node.table_id = std::string(table_id);
    node.node_id = committed.node_id;
    node.rel = std::string(rel);
    node.server_path = drive_path_normalize(committed.path);
    node.is_dir = committed.node_type == NodeType::Folder;
    node.version = committed.version;
    node.sha256 = committed.sha256;
    node.size = committed.size_bytes.value_or(0);
    node.mtime_ms =
        committed.content_updated_at ? drive_parse_rfc3339_ms(*committed.content_updated_at).value_or(0) : 0;
  }
  // Another item already at the node's place stays: the node keeps the local path instead. A name that
  // differs only in letter case is left as the user has it (the user may have just changed it; a change on
  // the service comes with its move), and the row names the file as the folder shows it.
  // So does a name the user gave the file while its upload ran, whose move waits in the queue: taken back to
  // the name the service still had, the file left the place the user had just given it until the move's echo
  // brought it back.
  auto moving = drive_store_move_queued(*shared.store, node.table_id, node.node_id);
  if (!moving) return std::unexpected(drive_store_error(moving.error()));
  if (*moving || drive_rel_equal(node.rel, rel) || shared.host->stat(node.rel) ||
      !shared.host->rename(rel, node.rel))
    node.rel = std::string(rel);
  node.state = NodeState::Synced;
  if (auto written = drive_store_upsert_node(*shared.store, node); !written)
    return std::unexpected(drive_store_error(written.error()));
  if (auto marked = shared.host->convert_to_placeholder(node.rel, drive_node_placeholder_record(node));
      !marked) {
    log::info(kEngineLogTarget, "drive: {} uploaded; marking it in sync waits ({})", node.rel,
              marked.error());
    drive_engine_mark_in_sync_later(*shared.store, node);
  }
  return {};
}

void drive_engine_mark_in_sync_later(DriveStore& store, const DriveNode& node) {
  DriveJob again = drive_job_new(JobKind::Upload, node.rel);
  again.node_id = node.node_id;
  again.table_id = node.table_id;
  again.expected_version = node.version;
  drive_store_enqueue_job(store, std::vector<DriveJob>{std::move(again)});
}

boost::asio::awaitable<DriveResult<void>> drive_engine_keep_conflicting_edit(
    Engine& engine, std::string rel, std::string table_id, std::string node_id,
    std::optional<RemoteNode> known) {
  DriveEngineShared& shared = *engine.shared;
  // No co_await inside a conditional expression: g++ 12 miscompiles the temporaries there.
  DriveResult<RemoteNode> current = std::unexpected(DriveError::offline());
  if (known)
    current = std::move(*known);
  else
    current = co_await drive_api_stat(shared.app.request, table_id, node_id);
  if (!current) co_return std::unexpected(current.error());
  DriveHost& host = *shared.host;
  auto exists = [&host](std::string_view path) { return host.stat(path).has_value(); };
  auto kept = drive_sync_conflict_name(*shared.store, exists, engine.label, rel);
  if (!kept) co_return std::unexpected(drive_local_io_error(kept.error()));
  if (host.stat(rel)) {
    if (auto renamed = host.rename(rel, *kept); !renamed)
      co_return std::unexpected(drive_local_read_error(renamed.error()));
    drive_store_enqueue_job(*shared.store, std::vector<DriveJob>{drive_job_new(JobKind::Upload, *kept)});
    log::info(kEngineLogTarget, "drive: kept a conflicting edit as {}", *kept);
  }
  DriveRoots roots = drive_engine_roots_snapshot(shared);
  std::optional<DriveNode> node = drive_engine_node_from_remote(roots, table_id, *current);
  if (!node) co_return std::unexpected(DriveError::offline());
  node->state = NodeState::Synced;
  // The service may have moved the item's folder before this computer heard of it: its new place has no
  // folder here yet. The service's version goes where this computer shows the item, and the report of the
  // move takes it along. Made nowhere, the row was left at a place with nothing in it, which the next start
  // took for the user's removal: the service's version went to the trash.
  if (!host.stat(drive_path_parent(node->rel))) node->rel = rel;
  PlaceholderRecord record = drive_node_placeholder_record(*node);
  record.read_only = !node->is_dir && !drive_engine_path_writable(roots, node->rel);
  if (auto placed = host.create_placeholder(node->rel, record); !placed)
    co_return std::unexpected(drive_local_read_error(placed.error()));
  if (auto written = drive_store_upsert_node(*shared.store, *node); !written)
    co_return std::unexpected(drive_store_error(written.error()));
  co_return DriveResult<void>{};
}

StoreResult<void> drive_engine_go_up_onto_own_version(DriveStore& store, DriveNode node,
                                                      std::optional<int64_t> version,
                                                      std::optional<std::string> sha256, int64_t size) {
  node.version = version;
  node.sha256 = std::move(sha256);
  node.size = size;
  node.state = NodeState::Modified;
  if (auto written = drive_store_upsert_node(store, node); !written) return written;
  if (auto forgot = drive_store_forget_sent(store, node.table_id, node.server_path); !forgot) return forgot;
  DriveJob upload = drive_job_new(JobKind::Upload, node.rel);
  upload.node_id = node.node_id;
  upload.table_id = node.table_id;
  upload.expected_version = version;
  drive_store_enqueue_job(store, std::vector<DriveJob>{upload});
  return {};
}

}  // namespace quorvel::drive
