// What a folder's trash takes on the service: whatever the folder holds by then, which may be more than the
// user removed here.

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "src/drive/engine/api.hpp"
#include "src/drive/engine/engine_steps.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/engine/sync.hpp"

namespace quorvel::drive {

boost::asio::awaitable<DriveResult<bool>> drive_engine_move_out_before_trash(Engine& engine,
                                                                             const DriveJob& trash) {
  DriveEngineShared& shared = *engine.shared;
  if (!trash.node_id || !trash.table_id) co_return false;
  const std::string& table = *trash.table_id;
  auto folder = co_await drive_api_stat(shared.app.request, table, *trash.node_id);
  if (!folder) {
    if (folder.error().is("NOT_FOUND") || folder.error().is("GONE")) co_return false;
    co_return std::unexpected(std::move(folder.error()));
  }
  if (folder->node_type != NodeType::Folder) co_return false;

  // The rows below the removed folder went with its removal here: an item of the folder that has a row is
  // one this computer shows elsewhere, moved in by the service after this computer last listed the folder.
  std::vector<DriveJob> jobs;
  std::optional<std::string> cursor;
  for (;;) {
    auto page = co_await drive_api_find(shared.app.request, table, folder->path, cursor);
    if (!page) {
      if (page.error().is("NOT_FOUND")) co_return false;
      co_return std::unexpected(std::move(page.error()));
    }
    for (const RemoteNode& item : page->items) {
      auto row = drive_store_node_by_id(*shared.store, table, item.node_id);
      if (!row) co_return std::unexpected(drive_store_error(row.error()));
      if (!*row) continue;
      // What lies below an item moved back goes with it.
      if (std::ranges::any_of(jobs,
                              [&](const DriveJob& back) { return drive_path_within((*row)->rel, back.rel); }))
        continue;
      DriveJob back = drive_job_new(JobKind::Move, (*row)->rel);
      back.node_id = item.node_id;
      back.table_id = table;
      jobs.push_back(std::move(back));
    }
    if (!page->has_more || !page->next_cursor) break;
    cursor = page->next_cursor;
  }
  if (jobs.empty()) co_return false;
  log::info(kEngineLogTarget,
            "drive: moving {} item(s) out of {} before its trash, where this computer shows them",
            jobs.size(), trash.rel);
  DriveJob again = drive_job_new(JobKind::Trash, trash.rel);
  again.node_id = trash.node_id;
  again.table_id = trash.table_id;
  again.expected_version = trash.expected_version;
  again.target = trash.target;
  jobs.push_back(std::move(again));
  drive_store_enqueue_job(*shared.store, jobs);
  co_return true;
}

}  // namespace quorvel::drive
