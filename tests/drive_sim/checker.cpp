// The end of a run: quiescence, then what must hold.

#include <map>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "drive_sim/world.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/node_store.hpp"

namespace quorvel::drive_sim {

namespace {

constexpr int64_t kSettleLimitMs = 6 * 3600 * 1000;
constexpr int64_t kQuietWindowMs = 10 * 60 * 1000;
constexpr int64_t kRootsCheckEveryMs = 600'000;
// Change polling slows to once a minute when idle; a few fast polls may remain, and the roots check comes on
// its own schedule.
constexpr int kMostWakeUpsInWindow = 4 + 10 + 2;

std::string state_text(drive::EngineState state) {
  static constexpr const char* kNames[] = {"starting", "syncing", "up to date", "paused",
                                           "offline",  "error",   "blocked"};
  return kNames[static_cast<int>(state)];
}

bool idle_state(const std::optional<drive::EngineStatus>& status) {
  return status &&
         (status->state == drive::EngineState::UpToDate ||
          (status->state == drive::EngineState::Error && status->last_error)) &&
         status->pending_uploads == 0 && status->pending_downloads == 0;
}

}  // namespace

void World::quiesce() {
  service_->set_faults({});
  deliver_due_events(true);
  note("quiescence");
  // A lost notice is found again only by the start-up scan, as after an overflow of the watcher.
  if (lost_since_start_) restart_engine(false);
  int64_t waited = 0;
  int settled_checks = 0;
  while (settled_checks < 2) {
    advance(45'000);
    waited += 45'000;
    auto jobs = drive::drive_store_job_counts(*shared_->store);
    // A roots check that failed waits ten minutes for the next, and the first server check after a start
    // waits for a roots check: the quiet window begins after one has come round with faults off.
    const bool settled = waited > kRootsCheckEveryMs && jobs && *jobs == 0 && idle_state(status());
    settled_checks = settled ? settled_checks + 1 : 0;
    if (waited > kSettleLimitMs) {
      auto s = status();
      auto due = drive::drive_store_due_jobs(*shared_->store, INT64_MAX, 20);
      std::string jobs_text;
      if (due)
        for (const auto& j : *due)
          jobs_text += fmt::format(" [{} {} attempts {} error {}]", drive::job_kind_text(j.kind), j.rel,
                                   j.attempts, j.last_error.value_or("-"));
      fail(fmt::format("nothing settles in {} virtual hours: status {}, {} jobs{}",
                       kSettleLimitMs / 3'600'000, s ? state_text(s->state) : "none", jobs ? *jobs : -1,
                       jobs_text));
      return;
    }
  }
  check_spinning();
}

void World::check_spinning() {
  // Deadline by deadline: each is one wake-up of the engine, the only task that keeps a timer.
  service_->reset_calls();
  int wake_ups = 0;
  const base::Instant end = clock_.now() + std::chrono::milliseconds(kQuietWindowMs);
  for (;;) {
    base::Instant next;
    if (!clock_.next_deadline(&next) || next > end) break;
    runtime_->advance_and_settle(next - clock_.now());
    ++wake_ups;
  }
  runtime_->advance_and_settle(end - clock_.now());
  if (wake_ups > kMostWakeUpsInWindow)
    fail(fmt::format("the idle engine woke {} times in ten minutes", wake_ups));
  if (wake_ups == 0) fail("the idle engine never woke in ten minutes");
  for (const std::string& call : service_->calls())
    if (call != "changes" && call != "desktop/roots" && call != "shared-with-me")
      fail(fmt::format("the idle engine called \"{}\"", call));
  auto jobs = drive::drive_store_job_counts(*shared_->store);
  if (!jobs || *jobs != 0) fail(fmt::format("{} jobs remain", jobs ? *jobs : -1));
  auto s = status();
  if (!idle_state(s))
    fail(fmt::format("the status is {} with {} uploads pending", s ? state_text(s->state) : "none",
                     s ? s->pending_uploads : 0));
}

void World::check_edits() {
  std::set<std::string> on_service;
  for (const auto& d : drives())
    for (const ServiceItem& item : service_items(d.table_id))
      if (!item.is_dir) on_service.insert(item.sha256);
  std::set<std::string> local;
  for (const auto& item : host_->items())
    if (auto content = local_content(item)) local.insert(*content);
  std::set<std::string> moved_out;
  for (const auto& out : host_->moved_out()) {
    if (out.item.bytes) moved_out.insert(*out.item.bytes);
    for (const auto& inner : out.below)
      if (inner.bytes) moved_out.insert(*inner.bytes);
  }
  for (const std::string& edit : live_edits_) {
    const std::string tag = edit.substr(0, edit.find('|'));
    if (moved_out.contains(edit)) continue;
    if (!local.contains(edit))
      fail(fmt::format("edit {} is not in the Drive folder", tag));
    else if (!on_service.contains(base::sha256_hex(edit)))
      fail(fmt::format("edit {} is not on the service", tag));
  }
}

void World::check_agreement() {
  drive::DriveStore& store = *shared_->store;
  std::map<std::string, const ServiceItem*> service_by_id;
  std::vector<ServiceItem> all;
  for (const auto& d : drives())
    for (ServiceItem& item : service_items(d.table_id)) all.push_back(std::move(item));
  for (const ServiceItem& item : all) service_by_id[item.table_id + ":" + item.node_id] = &item;

  // Each row has its local item and its service item, at that version and digest.
  std::set<std::string> row_ids;
  for (const auto& d : drives()) {
    auto rows = drive::drive_store_list_subtree(store, d.folder);
    if (!rows) {
      fail("the store could not be read: " + rows.error().text);
      return;
    }
    for (const drive::DriveNode& row : *rows) {
      const std::string id = drive::drive_identity(row.table_id, row.node_id);
      row_ids.insert(id);
      if (row.state != drive::NodeState::Synced)
        fail(fmt::format("row {} ({}) is left {}", row.rel, id, drive::node_state_text(row.state)));
      auto local = host_->item(row.rel);
      if (!local) {
        fail(fmt::format("row {} ({}) has no local item", row.rel, id));
      } else {
        if (local->rel != row.rel) fail(fmt::format("row {} is cased {} in the folder", row.rel, local->rel));
        if (!local->is_placeholder || local->identity != id)
          fail(fmt::format("the local item {} is not the placeholder of {} (it carries {})", row.rel, id,
                           local->identity.value_or("nothing")));
        if (local->is_dir != row.is_dir)
          fail(fmt::format("row {} and its local item differ in kind", row.rel));
        if (!local->is_dir) {
          if (!local->in_sync) fail(fmt::format("the local file {} is not in sync", row.rel));
          if (local->bytes && row.sha256 != base::sha256_hex(*local->bytes))
            fail(fmt::format("the local file {} differs from its row's digest", row.rel));
          if (local->size != row.size)
            fail(fmt::format("the local file {} differs from its row's size", row.rel));
        }
      }
      auto found = service_by_id.find(id);
      if (found == service_by_id.end()) {
        fail(fmt::format("row {} ({}) has no live service item", row.rel, id));
        continue;
      }
      const ServiceItem& s = *found->second;
      if ("/" + row.server_path != s.path)
        fail(fmt::format("row {} has service path /{}, the service {}", row.rel, row.server_path, s.path));
      if (!s.is_dir && (row.version != s.version || row.sha256 != s.sha256))
        fail(fmt::format("row {} holds version {} of {}, the service {}", row.rel, row.version.value_or(-1),
                         id, s.version));
    }
  }
  // Each service item in a drive has a row.
  for (const ServiceItem& item : all)
    if (!row_ids.contains(drive::drive_identity(item.table_id, item.node_id)))
      fail(fmt::format("the service's {}:{} ({}) has no row", item.table_id, item.path, item.node_id));
  // No local item is left untracked.
  for (const auto& item : host_->items()) {
    if (item.rel.find('/') == std::string::npos || drive::drive_path_has_ignored_part(item.rel)) continue;
    auto row = drive::drive_store_node_by_rel(store, item.rel);
    if (!row || !*row) fail(fmt::format("the local item {} has no row", item.rel));
  }
}

}  // namespace quorvel::drive_sim
