#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "runtime/task.hpp"
#include "src/drive/engine/engine.hpp"
#include "src/drive/engine/engine_state.hpp"
#include "src/drive/engine/engine_steps.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/engine/upload.hpp"

namespace quorvel::drive {

namespace {

constexpr int64_t kRootsCheckEveryMs = 600'000;
// While the rebuilt records wait for the roots, a roots check that failed is tried again this soon: until one
// succeeds, nothing is relisted and no local change is planned.
constexpr int64_t kRootsRetryWhileRelistingMs = 15'000;
constexpr int64_t kPollFastMs = 15'000;
constexpr int64_t kPollSlowMs = 60'000;
constexpr uint32_t kQuietPassesBeforeSlow = 4;
constexpr int64_t kDebounceMs = 2'000;

// Answers false once the task must end: the channel is closed.
bool handle(EngineLoopState& loop, DriveEngineMsg message) {
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, DriveEngineMsg::Local>) {
          loop.pending_events.push_back(std::move(m.event));
          loop.last_event_ms = base::now_ms();
        } else if constexpr (std::is_same_v<M, DriveEngineMsg::Refresh>) {
          loop.next_poll_ms = 0;
        } else if constexpr (std::is_same_v<M, DriveEngineMsg::SetPaused>) {
          loop.paused = m.paused;
          loop.next_poll_ms = 0;
        }
      },
      message.value);
  return true;
}

// One wait and the batch it brings; false when every sender is gone.
boost::asio::awaitable<bool> receive_batch(runtime::Receiver<DriveEngineMsg>& receiver, EngineLoopState& loop,
                                           int64_t delay_ms) {
  auto first = co_await runtime::timeout(std::chrono::milliseconds(delay_ms), receiver.receive());
  bool open = true;
  if (first) {
    if (*first)
      handle(loop, std::move(**first));
    else
      open = false;
  }
  while (open) {
    auto next = receiver.try_receive();
    if (!next) {
      open = next.error() != runtime::TryReceiveError::closed;
      break;
    }
    handle(loop, std::move(*next));
  }
  co_return open;
}

}  // namespace

std::vector<LocalEvent> drive_engine_startup_scan(DriveEngineShared& shared,
                                                  std::span<const std::string> made_now) {
  std::vector<LocalEvent> events;
  // What each folder's listing showed, by folded folder path: only a listing that succeeded tells of a
  // removal, and only of what it lacks.
  std::map<std::string, std::set<std::string>> listed;
  std::vector<std::string> stack;
  const std::vector<RootFolder> root_folders = drive_roots_local_names(drive_engine_roots_snapshot(shared));
  for (const RootFolder& folder : root_folders) stack.push_back(folder.name);
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    auto names = shared.host->list_dir(folder);
    if (!names) {
      log::warn(kEngineLogTarget, "drive: couldn't look through {}: {}", folder, names.error());
      continue;
    }
    std::set<std::string>& shown = listed[base::ascii_lower(folder)];
    for (const std::string& name : *names) {
      shown.insert(base::ascii_lower(name));
      if (drive_is_ignored_name(name)) continue;
      std::string rel = fmt::format("{}/{}", folder, name);
      auto meta = shared.host->stat(rel);
      if (meta && meta->is_dir) stack.push_back(rel);
      events.push_back(LocalChanged{std::move(rel)});
    }
  }
  if (shared.records_reset) return events;
  // A removal the process heard but had not yet sent when it ended (a crash, a power cut) lived only in
  // memory: the rows of items the folders no longer show are the only trace of it. Left alone, the next
  // check would bring the removed items back. A root folder made at this start was missing (a disk not
  // there, the folder moved away), which says nothing of what the user removed.
  std::vector<LocalEvent> removed;
  for (const RootFolder& folder : root_folders) {
    if (std::ranges::any_of(made_now,
                            [&](const std::string& made) { return drive_rel_equal(made, folder.name); }))
      continue;
    auto rows = drive_store_list_subtree(*shared.store, folder.name);
    if (!rows) {
      log::warn(kEngineLogTarget, "drive: {}", rows.error().text);
      continue;
    }
    for (const DriveNode& row : *rows) {
      auto shown = listed.find(base::ascii_lower(drive_path_parent(row.rel)));
      if (drive_rel_equal(row.rel, folder.name) || shown == listed.end() ||
          shown->second.contains(base::ascii_lower(drive_path_file_name(row.rel))))
        continue;
      removed.push_back(LocalRemoved{row.rel});
    }
  }
  // After the changes: a placeholder found at a new place is taken for a rename from the old one first,
  // and its rows (a folder's with all below) go with it rather than to the trash.
  events.insert(events.end(), std::make_move_iterator(removed.begin()),
                std::make_move_iterator(removed.end()));
  return events;
}

boost::asio::awaitable<void> drive_engine_run(std::shared_ptr<DriveEngineShared> shared,
                                              runtime::Receiver<DriveEngineMsg> receiver) {
  Engine engine{shared, {}, drive_conflict_label(shared->app)};
  EngineLoopState& loop = engine.loop;
  loop.relisting = shared->records_reset;
  if (shared->records_reset)
    log::info(kEngineLogTarget, "drive: local records were reset; relisting everything");
  drive_engine_publish_status(*shared, EngineStatus{});
  {
    DriveRoots roots = drive_engine_roots_snapshot(*shared);
    drive_engine_keep_root_folders(*shared, roots);
    *shared->roots.write() = std::move(roots);
  }
  std::vector<std::string> made_now = drive_engine_create_root_folders(*shared);
  loop.pending_events = drive_engine_startup_scan(*shared, made_now);
  loop.scan_events = loop.pending_events.size();
  if (loop.relisting)
    for (const LocalEvent& event : loop.pending_events)
      for (const std::string& path : local_event_paths(event))
        if (auto meta = shared->host->stat(path); meta && meta->is_placeholder && meta->identity) {
          // A file sent from here keeps the time it was written here, not the service's: its bytes tell
          // the version it shows. So do those of one out of sync with all its data here (renamed before the
          // stop, its move still to go up): by size and time alone, a removal of its folder took the item
          // for one the service changed since and moved it out.
          std::optional<std::string> digest;
          if (!meta->is_dir && meta->data_here)
            if (auto read = co_await drive_file_sha256_hex(*shared->host, path)) digest = std::move(*read);
          ScannedPlaceholder scanned{
              *meta->identity, meta->is_dir, meta->size, meta->mtime_ms, std::move(digest), {}};
          scanned.in_sync = meta->in_sync;
          loop.scanned.emplace(path, std::move(scanned));
        }

  for (;;) {
    int64_t delay = drive_engine_wake_delay(*shared, loop, base::now_ms());
    bool open = co_await receive_batch(receiver, loop, delay);
    if (shared->stop_requested.load() || !open) {
      // Removals and renames not yet planned, and removals still waiting out their window, do not outlive
      // the task, and the next start's scan finds only what exists: they go to the job queue, which does.
      // Changes are left to that scan. Those held by a relist too: the next start relists again, and would
      // make again what they removed. Those waiting for the shares are planned with the roots as they are.
      drive_engine_release_held_for_shares(loop);
      std::erase_if(loop.pending_events,
                    [](const LocalEvent& event) { return std::holds_alternative<LocalChanged>(event); });
      if (!loop.pending_events.empty()) drive_engine_local_batch(engine, base::now_ms(), false);
      drive_engine_safe_save_expiry(engine, std::numeric_limits<int64_t>::max());
      log::info(kEngineLogTarget, "drive: sync engine stopped");
      co_return;
    }
    if (!loop.paused && !loop.blocked) {
      int64_t now = base::now_ms();
      if (now >= loop.next_roots_check_ms) {
        co_await drive_engine_roots_check(engine);
        const bool relist_waits = loop.relisting && !loop.roots_loaded;
        loop.next_roots_check_ms = now + (relist_waits ? kRootsRetryWhileRelistingMs : kRootsCheckEveryMs);
      }
      if (loop.roots_loaded && !loop.server_check_started)
        drive_engine_check_drives(engine, drive_roots_table_ids(drive_engine_roots_snapshot(*shared).drives));
      if (!loop.pending_events.empty() && now - loop.last_event_ms >= kDebounceMs && !loop.relisting)
        drive_engine_local_batch(engine, now);
      drive_engine_safe_save_expiry(engine, now);
      if (now >= loop.next_poll_ms) {
        bool changed = co_await drive_engine_poll_changes(engine);
        loop.idle_streak = changed ? 0 : loop.idle_streak + 1;
        loop.next_poll_ms =
            base::now_ms() + (loop.idle_streak < kQuietPassesBeforeSlow ? kPollFastMs : kPollSlowMs);
      }
      drive_engine_start_due_recheck(engine, base::now_ms());
      if (loop.check && base::now_ms() >= loop.check->retry_at_ms) co_await drive_engine_check_step(engine);
      co_await drive_engine_run_due_jobs(engine);
    }
    drive_engine_status_snapshot(*shared, loop);
  }
}

}  // namespace quorvel::drive
