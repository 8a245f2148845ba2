#include <algorithm>
#include <atomic>
#include <deque>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "src/drive/engine/engine_steps.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {

namespace {

constexpr std::string_view kSyncLogTarget = "quorvel_desktop_lib::drive::engine::sync";
constexpr int kPagesPerStep = 4;
// How many pages may be asked for ahead of the merges: those of the step and of the next one.
constexpr int kPagesAhead = 2 * kPagesPerStep;
constexpr int64_t kCheckRetryMs = 15'000;
// A drive with a change not taken in is checked again after 30 s, then after twice as long each round that
// fails again (a file held open for hours), up to the roots check's period.
constexpr int64_t kRecheckFirstMs = 30'000;
constexpr int64_t kRecheckMostMs = 600'000;

// A store that cannot be read counts as one where they wait.
bool move_or_trash_waits(DriveStore& store) {
  for (JobKind kind : {JobKind::Move, JobKind::Trash})
    if (drive_store_job_counts(store, kind).value_or(1) > 0) return true;
  return false;
}

// While relisting, the start-up scan's changes wait for this very check: they hold back nothing. Whatever
// the user did since (a removal, a rename) does: undone by the listing, it would be lost.
std::vector<std::string> busy_paths(Engine& engine) {
  std::span<const LocalEvent> pending = engine.loop.pending_events;
  if (engine.loop.relisting) pending = pending.subspan(std::min(engine.loop.scan_events, pending.size()));
  return drive_busy_paths(*engine.shared->store, pending, engine.loop.safe_saves)
      .value_or(std::vector<std::string>{});
}

// While relisting: the places the user renamed items away from since the start-up scan, renames not planned
// yet.
std::vector<std::string> renamed_since_scan(const Engine& engine) {
  std::vector<std::string> paths;
  if (!engine.loop.relisting) return paths;
  std::span<const LocalEvent> pending = engine.loop.pending_events;
  for (const LocalEvent& event : pending.subspan(std::min(engine.loop.scan_events, pending.size())))
    if (const auto* renamed = std::get_if<LocalRenamed>(&event)) paths.push_back(renamed->from);
  return paths;
}

// The paths the user removed here whose removal is not planned yet, and the places an item renamed before
// its removal had at first.
std::vector<std::string> removed_here(const Engine& engine) {
  std::vector<std::string> paths;
  const std::vector<LocalEvent>& events = engine.loop.pending_events;
  for (auto event = events.rbegin(); event != events.rend(); ++event) {
    if (const auto* removed = std::get_if<LocalRemoved>(&*event)) paths.push_back(removed->path);
    if (const auto* renamed = std::get_if<LocalRenamed>(&*event);
        renamed && drive_sync_any_at_or_above(renamed->to, paths))
      paths.push_back(renamed->from);
  }
  return paths;
}

// A placeholder the start-up scan found showing the item as the relist lists it showed the user this version:
// a removal of it held meanwhile takes that version to the trash. A folder shows its item; a file shows the
// listed bytes (by digest where they were here, else by size and time, as made from the service).
void note_listed(std::map<std::string, ScannedPlaceholder>& scanned, const DriveNode& item) {
  auto found = scanned.find(item.rel);
  if (found == scanned.end()) return;
  ScannedPlaceholder& seen = found->second;
  if (seen.identity != drive_identity(item.table_id, item.node_id) || seen.is_dir != item.is_dir) return;
  if (!item.is_dir) {
    if (seen.size != item.size) return;
    if (seen.sha256 && item.sha256 ? *seen.sha256 != *item.sha256 : seen.mtime_ms != item.mtime_ms) return;
  }
  seen.listed = ScannedPlaceholder::Version{item.version, item.sha256};
}

// While relisting: whether the removal held for the item takes it to the trash. It does when the start-up
// scan saw the item's placeholder, or that of a folder above it that the listing left out too, at the place
// the listing gives it, or when a waiting upload names it (a file saved anew before the reset). Otherwise
// what the user removed was something else (a folder made here under the same name): the item was never shown
// here, and left out it stayed on the service without a row until a restart.
bool taken_by_removal(Engine& engine, const DriveNode& item, std::span<const DriveNode> unrecorded,
                      std::span<const std::string> removed) {
  const std::map<std::string, ScannedPlaceholder>& scanned = engine.loop.scanned;
  for (std::string rel = item.rel; drive_sync_any_at_or_above(rel, removed);
       rel = std::string(drive_path_parent(rel))) {
    auto seen = scanned.find(rel);
    if (seen != scanned.end() && std::ranges::any_of(unrecorded, [&](const DriveNode& listed) {
          return drive_rel_equal(listed.rel, rel) &&
                 seen->second.identity == drive_identity(listed.table_id, listed.node_id);
        }))
      return true;
  }
  if (item.is_dir) return false;
  auto uploads = drive_store_item_uploads_at(*engine.shared->store, item.rel);
  return !uploads || std::ranges::any_of(*uploads, [&](const DriveJob& upload) {
    return upload.table_id == item.table_id && upload.node_id == item.node_id;
  });
}

// A page of a large drive writes a row per item: the page is merged and applied in one store transaction,
// committed before anything is awaited. A failed commit fails the step, so the page is listed again.
boost::asio::awaitable<void> merge_and_apply(Engine& engine, ServerCheck& check, const DriveRoots& roots,
                                             const std::vector<std::string>& busy, std::string_view table_id,
                                             const std::vector<RemoteNode>& items,
                                             std::optional<DriveError>& failed) {
  DriveEngineShared& shared = *engine.shared;
  auto batch = DriveStoreBatch::begin(*shared.store);
  if (!batch) {
    failed = drive_store_error(batch.error());
    co_return;
  }
  std::vector<DriveNode> unrecorded;
  bool held_known = false;
  auto actions = drive_engine_merge_listing(check.seen, *shared.store, *shared.host, roots, busy, table_id,
                                            items, engine.loop.relisting ? &engine.loop.scanned : nullptr,
                                            &unrecorded, renamed_since_scan(engine), &held_known);
  if (!actions) {
    failed = drive_store_error(actions.error());
    co_return;
  }
  if (engine.loop.relisting)
    for (const DriveNode& item : unrecorded) note_listed(engine.loop.scanned, item);
  // An item left out for a rename not yet planned has no row, and no later change of the feed brings it (its
  // creation lies before the cursor); a rename that finds no row sends the item up as new from its new place.
  // Once the rename is planned, the drive is listed again: what it moved is left out again, what it did not
  // is shown here again. An item left out for a removal alone is not listed again for it: it would be made
  // again here, unless the removal takes nothing of it.
  // Nor while a move or trash planned earlier waits: it names an item by its node, whatever place the
  // listing gives it, and the item made here again would be taken from under the user. The drive is listed
  // again once they are through: an item left out for the trash of another at its path (the service put a
  // new file where the user removed one) gets no row from anything else.
  for (const DriveNode& item : unrecorded)
    if (drive_store_move_queued(*shared.store, item.table_id, item.node_id).value_or(false))
      engine.loop.left_out_for_move.insert(drive_identity(item.table_id, item.node_id));
  const std::vector<std::string> removed =
      unrecorded.empty() ? std::vector<std::string>{} : removed_here(engine);
  auto shown_later = [&](const DriveNode& item) {
    return !drive_sync_any_at_or_above(item.rel, removed) ||
           (engine.loop.relisting && !taken_by_removal(engine, item, unrecorded, removed));
  };
  if (held_known || std::ranges::any_of(unrecorded, shown_later)) {
    if (!move_or_trash_waits(*shared.store))
      drive_engine_check_later(engine, table_id);
    else
      engine.loop.recheck_after_jobs.emplace(table_id);
  }
  // The merge may have written rows of its own (an edit saved before the records were rebuilt) even when the
  // page asks for nothing to be done: rolled back, the edit went up as a new file beside its item.
  if (actions->empty()) {
    if (auto committed = batch->commit(); !committed) failed = drive_store_error(committed.error());
    co_return;
  }
  SyncContext context{*shared.store, *shared.host, drive_conflict_label(shared.app),
                      drive_engine_roots_snapshot(shared)};
  SyncOutcome outcome = drive_sync_apply_actions(context, *actions);
  if (auto committed = batch->commit(); !committed) {
    failed = drive_store_error(committed.error());
    co_return;
  }
  co_await drive_engine_list_folders_in_view(engine, std::move(outcome));
}

// Where a listing goes after `page` of `tasks.front()`: on in the same folder, or to the next folder.
void step_past(std::deque<ListingTask>& tasks, const DriveResult<FindPage>& page) {
  if (page && page->has_more && page->next_cursor)
    tasks.front().cursor = page->next_cursor;
  else
    tasks.pop_front();
}

// The listing pages to come, asked for one after the other as soon as each answer is in, while the step
// merges and applies those already come: a page slow to merge no longer holds back the request for the
// next, nor a slow answer the merge. The pages follow from the queue as the step found it (a page with more
// to come, then the next folder; nothing is added to the queue during a step), at most `pages` of them. The
// chain ends at a failed page, or at stop() before its next request; the channel closes when it has ended,
// so a step that reads it to the end has seen every request through.
class PageChain {
 public:
  struct Fetched {
    ListingTask task;
    DriveResult<FindPage> page;
  };

  static std::optional<PageChain> start(std::shared_ptr<DriveEngineShared> shared,
                                        std::deque<ListingTask> tasks, int pages) {
    runtime::Runtime* runtime = runtime::Runtime::current();
    if (!runtime || pages <= 0 || tasks.empty()) return std::nullopt;
    auto [sender, receiver] = runtime::channel<Fetched>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    runtime->spawn([shared = std::move(shared), tasks = std::move(tasks), pages, stop,
                    sender = std::move(sender)]() mutable -> boost::asio::awaitable<void> {
      for (int asked = 0; asked < pages && !tasks.empty() && !stop->load(); ++asked) {
        ListingTask task = tasks.front();
        auto page = co_await drive_api_find(shared->app.request, task.table_id, task.path, task.cursor);
        // A folder gone meanwhile lists as empty; any other failure ends the chain.
        const bool go_on = page || page.error().is("NOT_FOUND");
        step_past(tasks, page);
        sender.send(Fetched{std::move(task), std::move(page)});
        if (!go_on) break;
      }
    });
    return PageChain(std::move(receiver), std::move(stop));
  }

  // The next page in the chain's order; none once the chain has ended.
  boost::asio::awaitable<std::optional<Fetched>> next() {
    std::optional<Fetched> fetched = co_await receiver_.receive();
    co_return fetched;
  }

  // No further page is asked for; the one on its way, if any, still comes.
  void stop() { stop_->store(true); }

 private:
  PageChain(runtime::Receiver<Fetched> receiver, std::shared_ptr<std::atomic<bool>> stop)
      : receiver_(std::move(receiver)), stop_(std::move(stop)) {}

  runtime::Receiver<Fetched> receiver_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

// The stored nodes no listing showed, read again, parents first.
std::vector<DriveNode> stale_nodes(Engine& engine, const ServerCheck& check) {
  std::vector<DriveNode> stale;
  for (const auto& [table_id, ids] : check.stored) {
    auto seen = check.seen.find(table_id);
    for (const std::string& id : ids) {
      if (seen != check.seen.end() && seen->second.contains(id)) continue;
      auto node = drive_store_node_by_id(*engine.shared->store, table_id, id);
      if (!node) {
        log::warn(kEngineLogTarget, "drive: {}", node.error().text);
        return {};
      }
      if (*node) stale.push_back(std::move(**node));
    }
  }
  auto depth = [](const DriveNode& n) { return std::count(n.rel.begin(), n.rel.end(), '/'); };
  std::stable_sort(stale.begin(), stale.end(),
                   [&](const DriveNode& a, const DriveNode& b) { return depth(a) < depth(b); });
  return stale;
}

SyncResult remove_stale(SyncContext& context, const DriveNode& node) {
  auto again = drive_store_node_by_id(context.store, node.table_id, node.node_id);
  if (!again) return std::unexpected(fmt::format("state store: {}", again.error().text));
  if (!*again) return {};
  if (auto kept = drive_sync_keep_unsynced_edits(context, node.rel); !kept) return kept;
  if (auto removed = drive_sync_remove_folder(context, node.rel); !removed) return removed;
  if (context.host.stat(node.rel))
    return std::unexpected(fmt::format("{}: still holds local content", node.rel));
  if (auto gone = drive_store_delete_subtree(context.store, node.rel); !gone)
    return std::unexpected(fmt::format("state store: {}", gone.error().text));
  return {};
}

void finish(Engine& engine, ServerCheck& check) {
  DriveEngineShared& shared = *engine.shared;
  SyncContext context{*shared.store, *shared.host, drive_conflict_label(shared.app),
                      drive_engine_roots_snapshot(shared)};
  std::vector<std::string> busy = busy_paths(engine);
  int removed = 0;
  for (const DriveNode& node : stale_nodes(engine, check)) {
    if (drive_sync_related_to_any(node.rel, busy)) continue;
    if (auto done = remove_stale(context, node); !done) {
      log::warn(kEngineLogTarget, "drive: couldn't remove a stale item: {}", done.error());
      continue;
    }
    log::info(kSyncLogTarget, "drive: {} is no longer in Quorvel Drive; removed it here", node.rel);
    ++removed;
  }
  // The check ends here: what it saw goes to the walk.
  ListedIds listed;
  for (const std::string& table : check.drives) {
    auto seen = check.seen.find(table);
    listed[table] = seen != check.seen.end() ? std::move(seen->second) : std::set<std::string>{};
  }
  // The walks look for a row at every local item and write none: the rows' paths, read at once, spare a
  // look-up of each item that has one (one not among them is looked up, in case its row came since).
  auto rows = drive_store_folded_rels(*shared.store);
  if (!rows) log::warn(kEngineLogTarget, "drive: {}", rows.error().text);
  for (const RootFolder& folder : drive_roots_local_names(context.roots)) {
    SyncOutcome outcome;
    // One read transaction serves the look-ups of a walk.
    auto reading = DriveStoreBatch::begin(*shared.store);
    if (auto tidied = drive_sync_remove_unmatched(context, folder.name, busy, outcome, &listed,
                                                  rows ? &*rows : nullptr);
        !tidied)
      log::warn(kEngineLogTarget, "drive: couldn't tidy {}: {}", folder.name, tidied.error());
    if (reading) (void)reading->commit();
    std::vector<DriveJob> jobs;
    for (const std::string& rel : outcome.kept_copies) jobs.push_back(drive_job_new(JobKind::Mkdir, rel));
    if (!jobs.empty()) drive_store_enqueue_job(*shared.store, jobs);
  }
  log::info(kEngineLogTarget, "drive: checked {} drive(s) against the server ({} stale item(s) removed)",
            check.drives.size(), removed);
  if (engine.loop.relisting) {
    if (auto marked = drive_store_mark_relisted(*shared.store); !marked)
      log::warn(kEngineLogTarget, "drive: {}", marked.error().text);
  }
  engine.loop.relisting = false;
  if (engine.loop.recheck.empty()) engine.loop.recheck_rounds = 0;
}

}  // namespace

void drive_engine_check_later(Engine& engine, std::string_view table_id) {
  EngineLoopState& loop = engine.loop;
  if (loop.recheck.empty()) {
    loop.recheck_at_ms =
        base::now_ms() + std::min(kRecheckFirstMs << std::min(loop.recheck_rounds, 5u), kRecheckMostMs);
    ++loop.recheck_rounds;
  }
  if (std::find(loop.recheck.begin(), loop.recheck.end(), table_id) == loop.recheck.end())
    loop.recheck.emplace_back(table_id);
}

namespace {

// A drive that went away while the engine was not running is in no roots, and no check took it since: its
// rows and placeholders are all stale, which a check of it without a listing finds. The first check of a run
// takes every such drive.
void add_gone_drives(DriveEngineShared& shared, std::vector<std::string>& tables) {
  auto stored = drive_store_table_ids(*shared.store);
  if (!stored) {
    log::warn(kEngineLogTarget, "drive: {}", stored.error().text);
    return;
  }
  const std::vector<std::string> shown = drive_roots_table_ids(drive_engine_roots_snapshot(shared).drives);
  for (std::string& table : *stored)
    if (std::find(shown.begin(), shown.end(), table) == shown.end() &&
        std::find(tables.begin(), tables.end(), table) == tables.end())
      tables.push_back(std::move(table));
}

}  // namespace

void drive_engine_start_due_recheck(Engine& engine, int64_t now_ms) {
  EngineLoopState& loop = engine.loop;
  if (!loop.recheck_after_jobs.empty() && !move_or_trash_waits(*engine.shared->store))
    for (const std::string& table_id : std::exchange(loop.recheck_after_jobs, {}))
      drive_engine_check_later(engine, table_id);
  if (loop.check || loop.recheck.empty() || now_ms < loop.recheck_at_ms) return;
  // While the records are rebuilt, the relist's own check lists every drive once the roots are in. A check of
  // some drives before it ended the relist and tidied the Drive folder against rows the other drives had
  // not got back yet: their placeholders went for matching nothing. The relist's check takes these along.
  if (loop.relisting && !loop.server_check_started) return;
  drive_engine_check_drives(engine, std::exchange(loop.recheck, {}));
}

void drive_engine_check_drives(Engine& engine, const std::vector<std::string>& table_ids) {
  EngineLoopState& loop = engine.loop;
  DriveEngineShared& shared = *engine.shared;
  std::vector<std::string> tables = table_ids;
  if (!loop.server_check_started) add_gone_drives(shared, tables);
  if (loop.check) {
    for (const std::string& table : loop.check->drives)
      if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
    loop.check.reset();
  }
  ServerCheck check;
  for (const std::string& table : tables) {
    auto ids = drive_store_node_ids(*shared.store, table);
    if (!ids) {
      log::warn(kEngineLogTarget, "drive: {}", ids.error().text);
      return;
    }
    check.stored[table] = std::move(*ids);
  }
  DriveRoots roots = drive_engine_roots_snapshot(shared);
  std::vector<SharedItem> shared_items = *shared.shared_items.read();
  for (const std::string& table : tables) {
    for (const Root& root : roots.drives) {
      if (root.table_id != table) continue;
      if (root.kind != RootKind::SharedWithMe) {
        check.queue.push_back({table, root.path, std::nullopt});
        continue;
      }
      for (const SharedItem& item : shared_items) {
        if (item.table_id != table) continue;
        check.seen_items.emplace_back(table, item.node);
        if (item.node.node_type == NodeType::Folder)
          check.queue.push_back({table, item.node.path, std::nullopt});
      }
    }
  }
  log::info(kEngineLogTarget, "drive: checking {} drive(s) against the server", tables.size());
  check.drives = tables;
  check.needing_cursor = std::move(tables);
  loop.check = std::move(check);
  loop.server_check_started = true;
}

boost::asio::awaitable<void> drive_engine_check_step(Engine& engine) {
  DriveEngineShared& shared = *engine.shared;
  EngineLoopState& loop = engine.loop;
  ServerCheck& check = *loop.check;
  std::optional<DriveError> failed;

  while (!failed && !check.needing_cursor.empty()) {
    const std::string table = check.needing_cursor.back();
    auto cursor = drive_store_get_cursor(*shared.store, table);
    if (!cursor) {
      failed = drive_store_error(cursor.error());
      break;
    }
    if (!*cursor || (*cursor)->empty()) {
      auto page = co_await drive_api_fetch_changes(shared.app.request, table, std::nullopt);
      if (!page) {
        failed = page.error();
        break;
      }
      if (page->resync_required) (void)drive_store_set_cursor(*shared.store, table, page->cursor);
      // The feed tells only what comes after its new place. A row written since the check began (an upload
      // that settled meanwhile) whose item went before that place is told of by nothing but this listing:
      // the rows that count as stale when it does not show them are those of now.
      auto ids = drive_store_node_ids(*shared.store, table);
      if (!ids) {
        failed = drive_store_error(ids.error());
        break;
      }
      check.stored[table] = std::move(*ids);
    }
    check.needing_cursor.pop_back();
  }

  if (!failed && !check.seen_items.empty()) {
    auto items = std::move(check.seen_items);
    check.seen_items.clear();
    DriveRoots roots = drive_engine_roots_snapshot(shared);
    std::vector<std::string> busy = busy_paths(engine);
    for (const auto& item : items) {
      std::vector<RemoteNode> one{item.second};
      co_await merge_and_apply(engine, check, roots, busy, item.first, one, failed);
      if (failed) break;
    }
  }

  // The step's pages come from a chain of requests that runs ahead of the merges (see PageChain), after those
  // the steps before asked for ahead: taken if nothing else was asked of the service since (a job, the feed's
  // poll), as if they had been asked then; otherwise they are asked again.
  ServerCheck::PagesAsked asked = std::exchange(check.next_pages, {});
  if (asked.requests != shared.requests_made.load()) asked.pages.clear();
  std::deque<ListingTask> chained = check.queue;
  std::size_t usable = 0;
  for (; usable < asked.pages.size(); ++usable) {
    const auto& [task, page] = asked.pages[usable];
    if (chained.empty() || chained.front() != task) break;
    step_past(chained, page);
  }
  asked.pages.resize(usable);
  std::optional<PageChain> chain;
  if (!failed)
    chain = PageChain::start(engine.shared, std::move(chained),
                             kPagesAhead - static_cast<int>(asked.pages.size()));
  // Whether the chain's pages are still those the step comes to; once not, the step asks for its own.
  bool in_step = chain.has_value();
  for (int pages = 0; !failed && pages < kPagesPerStep && !check.queue.empty(); ++pages) {
    ListingTask task = check.queue.front();
    DriveResult<FindPage> page;
    if (!asked.pages.empty()) {
      page = std::move(asked.pages.front().second);
      asked.pages.pop_front();
    } else {
      std::optional<PageChain::Fetched> fetched;
      if (in_step) fetched = co_await chain->next();
      if (fetched && fetched->task == task) {
        page = std::move(fetched->page);
      } else {
        in_step = false;
        page = co_await drive_api_find(shared.app.request, task.table_id, task.path, task.cursor);
      }
    }
    if (!page && page.error().is("NOT_FOUND")) page = FindPage{};
    if (!page) {
      failed = page.error();
      break;
    }
    const bool more = page->has_more && page->next_cursor;
    DriveRoots roots = drive_engine_roots_snapshot(shared);
    co_await merge_and_apply(engine, check, roots, busy_paths(engine), task.table_id, page->items, failed);
    if (failed) break;
    if (more)
      check.queue.front().cursor = page->next_cursor;
    else
      check.queue.pop_front();
  }
  // No request outlives the step: the chain asks for nothing more, and the page on its way is awaited. The
  // pages come that the step did not merge are kept for the next, up to the first that failed; after a
  // failure none is kept.
  std::deque<std::pair<ListingTask, FindPage>> kept;
  bool keep = !failed;
  if (keep) kept = std::move(asked.pages);
  if (chain) {
    chain->stop();
    keep = keep && in_step;
    for (;;) {
      std::optional<PageChain::Fetched> fetched = co_await chain->next();
      if (!fetched) break;
      if (keep && fetched->page)
        kept.emplace_back(std::move(fetched->task), std::move(*fetched->page));
      else
        keep = false;
    }
  }
  if (!kept.empty()) check.next_pages = {std::move(kept), shared.requests_made.load()};

  if (failed) {
    if (failed->is("FORBIDDEN"))
      loop.blocked = true;
    else
      drive_engine_set_last_error(loop, *failed);
    check.retry_at_ms = base::now_ms() + kCheckRetryMs;
    co_return;
  }
  if (!check.queue.empty()) co_return;
  finish(engine, check);
  loop.check.reset();
}

}  // namespace quorvel::drive
