// The end of a run: quiescence, then what must hold. Each class of loss is one check: of a change (an edit,
// a new file, a rename, made here or on the service), not_here, left_the_folder, wrong_name_here,
// overwritten_on_service, not_on_service, wrong_name_on_service and left_behind; of a removal, came back
// (check_removals); of a new folder, check_folders; and the agreement of store, folder and service. After a
// lost change notice the running engine is checked first; what only a restart repairs is a failure, unless
// nothing told the engine of that path since the notice was lost: only a start's scan can find such a change.

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "drive_sim/world.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/paths.hpp"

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

std::string tag_of(const std::string& content) {
  return content.substr(0, content.find('|'));
}

std::string list_text(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// A change's places, for a report: the two sides' names, or the one they agree on.
std::string names_text(const std::string& local_name, const std::string& service_name) {
  if (local_name.empty() || folded(local_name) == folded(service_name)) return service_name;
  if (service_name.empty()) return local_name;
  return local_name + " or " + service_name;
}

// Where one change was found at the end, and where it should be.
struct Sighting {
  std::string what;                                  // "the edit w7-3", "the service's change s7-4"
  std::string names;                                 // its right places, for the report
  std::vector<std::string> here;                     // Drive folder paths holding it
  std::vector<std::string> there;                    // service items holding it, as Drive folder paths
  std::vector<std::string> here_wrong, there_wrong;  // those of here and there that are no right place
  bool moved_out = false;
  // Moved out by a server check that found its item gone from the service (see kept_by_server_check).
  bool kept_by_check = false;
  // And its file was the placeholder of an item the service trashed: that removal explains it.
  bool kept_of_trashed = false;
  bool left_out_for_case = false;  // on the service only in items a sibling in other letter case keeps out
  std::string local_name, service_name;  // as the ledger holds them
  bool may_leave = false;
  bool service_expected = true;
  // The service's change whose item now holds a content written here.
  std::optional<std::string> overwritten_by;
};

using Found = std::optional<std::pair<std::string, std::string>>;  // text, the path it shows at

// Each class of loss of a change, as one check.

Found not_here(const Sighting& s) {
  if (!s.here.empty() || s.moved_out || s.left_out_for_case) return std::nullopt;
  return std::pair{fmt::format("{} is not in the Drive folder (its place: {})", s.what, s.names),
                   s.local_name.empty() ? s.service_name : s.local_name};
}

Found left_the_folder(const Sighting& s) {
  // An edit of a file whose item the service trashed, not taken in yet when a server check finds the item
  // gone (its notice was lost): the check keeps the edit outside the folder before it removes the file.
  if (!s.here.empty() || !s.moved_out || s.may_leave || s.kept_of_trashed) return std::nullopt;
  return std::pair{
      fmt::format("{} is only outside the Drive folder, and no removal or turn-off explains it", s.what),
      s.local_name};
}

Found wrong_name_here(const Sighting& s) {
  if (s.here.empty() || s.here_wrong.size() < s.here.size()) return std::nullopt;
  return std::pair{fmt::format("{} is here only under a wrong name: {} (its place: {})", s.what,
                               list_text(s.here), s.names),
                   s.here.front()};
}

Found overwritten_on_service(const Sighting& s) {
  if (!s.there.empty() || !s.service_expected || !s.overwritten_by) return std::nullopt;
  return std::pair{fmt::format("{} was overwritten by an upload of {} that left no conflict copy", s.what,
                               *s.overwritten_by),
                   s.here.empty() ? std::string() : s.here.front()};
}

Found not_on_service(const Sighting& s) {
  if (!s.there.empty() || !s.service_expected || s.overwritten_by) return std::nullopt;
  if (s.here.empty() && s.kept_by_check) return std::nullopt;
  return std::pair{fmt::format("{} is not on the service (its place: {})", s.what, s.names),
                   s.here.empty() ? std::string() : s.here.front()};
}

Found wrong_name_on_service(const Sighting& s) {
  if (s.there.empty() || s.there_wrong.size() < s.there.size()) return std::nullopt;
  return std::pair{fmt::format("{} is on the service only under a wrong name: {} (its place: {})", s.what,
                               list_text(s.there), s.names),
                   s.here.empty() ? std::string() : s.here.front()};
}

// A rename or a move leaves nothing behind: a change at its place is at no other.
Found left_behind(const Sighting& s) {
  std::vector<std::string> extra;
  if (s.here_wrong.size() < s.here.size()) extra = s.here_wrong;
  if (s.there_wrong.size() < s.there.size())
    for (const auto& place : s.there_wrong) extra.push_back("the service's " + place);
  if (extra.empty()) return std::nullopt;
  return std::pair{fmt::format("{} is also at {}, where nothing put it", s.what, list_text(extra)),
                   s.here_wrong.empty() ? std::string() : s.here_wrong.front()};
}

constexpr Found (*kChangeChecks[])(const Sighting&) = {
    not_here,       left_the_folder,       wrong_name_here, overwritten_on_service,
    not_on_service, wrong_name_on_service, left_behind};

}  // namespace

// A path with the conflict tags the engine puts in names taken out: "a (conflict PC 2026-01-01 2).txt" is a
// copy of "a.txt". A tag counts in any letter case: a case-only rename of the copy, here or on the service,
// turns its tag over with the rest of the name.
std::string without_conflict_tags(std::string_view rel) {
  std::string out;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    std::string name(
        rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    for (std::size_t at; (at = folded(name).find(" (conflict ")) != std::string::npos;) {
      const std::size_t close = name.find(')', at);
      if (close == std::string::npos) break;
      name.erase(at, close + 1 - at);
    }
    out += name;
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

bool World::right_place(const Change& change, const std::string& rel) {
  const std::string at = folded(without_conflict_tags(rel));
  for (const std::string* name : {&change.local_name, &change.service_name})
    if (!name->empty() && folded(without_conflict_tags(*name)) == at) return true;
  for (const auto* places : {&change.copies, &change.followed})
    if (places->contains(at) || places->contains(folded(rel))) return true;
  // A conflict copy made before a later rename keeps the name it had then.
  if (at != folded(rel))
    for (const std::string& name : change.former)
      if (without_conflict_tags(name) == at) return true;
  return false;
}

bool World::quiesce() {
  service_->set_faults({});
  deliver_due_events(true);
  note("quiescence");
  int64_t waited = 0;
  int settled_checks = 0;
  while (settled_checks < 2) {
    advance(45'000);
    waited += 45'000;
    if (!result_.failures.empty()) return false;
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
      return false;
    }
  }
  observe();
  return true;
}

void World::finish() {
  if (!quiesce()) return;
  std::vector<Loss> losses = find_losses();
  if (!losses.empty() && lost_since_start_) {
    // The running engine missed something after a lost notice. A start's scan reports every path; what it
    // repairs was within reach of the engine only if something told it of the path since.
    const std::set<std::string> unheard = unheard_;
    for (const Loss& loss : losses) note("before a restart: " + loss.text);
    restart_engine(false);
    if (!quiesce()) return;
    std::vector<Loss> after = find_losses();
    if (after.empty()) {
      for (const Loss& loss : losses) {
        const bool hidden =
            !loss.rel.empty() && std::any_of(unheard.begin(), unheard.end(), [&](const auto& p) {
              return drive::drive_path_within(folded(loss.rel), p);
            });
        if (hidden)
          note("a start's scan found what a lost notice hid: " + loss.text);
        else
          fail("only a restart repaired this: " + loss.text);
      }
    }
    losses = std::move(after);
  }
  for (Loss& loss : losses) fail(std::move(loss.text));
  if (result_.failures.empty()) check_spinning();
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
  advance(0);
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

std::vector<World::Loss> World::find_losses() {
  std::vector<Loss> out;
  check_changes(out);
  check_removals(out);
  check_folders(out);
  check_agreement(out);
  return out;
}

// The service tells names apart by letter case; the Drive folder does not. Of two service items of one drive
// whose places differ only in letter case, the folder can show one: the engine keeps the one it shows and
// leaves the other out (with a line). The one left out, and everything below it, stays on the service as it
// is, so its absence here is no loss while its sibling is shown here (has a row). Answers the places left
// out.
std::set<std::string> World::left_out_for_case() {
  std::set<std::string> out;
  for (const auto& d : shown_drives()) {
    std::map<std::string, std::vector<ServiceItem>> by_place;
    const std::vector<ServiceItem> items = service_items(d.table_id);
    for (const ServiceItem& item : items) by_place[folded(place_of(d.table_id, item.path))].push_back(item);
    std::vector<std::string> left_out;
    for (const auto& [place, siblings] : by_place) {
      if (siblings.size() < 2) continue;
      std::vector<std::string> rowless;
      bool shown = false;
      for (const ServiceItem& item : siblings) {
        auto row = drive::drive_store_node_by_id(*shared_->store, d.table_id, item.node_id);
        if (row && *row)
          shown = true;
        else
          rowless.push_back(place_of(d.table_id, item.path));
      }
      if (shown) left_out.insert(left_out.end(), rowless.begin(), rowless.end());
    }
    for (const ServiceItem& item : items) {
      const std::string place = place_of(d.table_id, item.path);
      for (const std::string& top : left_out)
        if (place == top || place.starts_with(top + "/")) out.insert(place);
    }
  }
  return out;
}

// A server check that finds an item gone from the service keeps the unsynced edits at or below it outside
// the Drive folder, each with a line naming where, then removes the item here. Such an edit stays the user's,
// outside, and is not sent up: unlike a trash the change feed reports, which keeps a conflict copy that goes
// up. Answers the contents moved out that way: named by the line, below an item the check then removed.
std::set<std::string> World::kept_by_server_check(std::set<std::string>* of_trashed) {
  std::map<std::string, std::size_t> kept_at;  // the line's text -> where it came
  std::vector<std::pair<std::string, std::size_t>> removed;
  constexpr std::string_view kRemovedHead = "drive: ",
                             kRemovedTail = " is no longer in Quorvel Drive; removed it here";
  const std::vector<log::Record> records = capture_.records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string& line = records[i].message;
    if (line.starts_with("drive: kept unsynced edits of "))
      kept_at.emplace(line, i);
    else if (line.starts_with(kRemovedHead) && line.ends_with(kRemovedTail))
      removed.emplace_back(
          folded(line.substr(kRemovedHead.size(), line.size() - kRemovedHead.size() - kRemovedTail.size())),
          i);
  }
  std::set<std::string> out;
  for (const auto& moved : host_->moved_out()) {
    auto line =
        kept_at.find(fmt::format("drive: kept unsynced edits of {} in {}", moved.rel, moved.to.string()));
    if (line == kept_at.end()) continue;
    const bool by_check = std::any_of(removed.begin(), removed.end(), [&](const auto& top) {
      return top.second > line->second && drive::drive_path_within(folded(moved.rel), top.first);
    });
    if (!by_check) continue;
    if (moved.item.bytes) out.insert(*moved.item.bytes);
    if (of_trashed && moved.item.bytes && moved.item.identity && trashed_there_.contains(*moved.item.identity))
      of_trashed->insert(*moved.item.bytes);
    for (const auto& inner : moved.below)
      if (inner.bytes) out.insert(*inner.bytes);
  }
  return out;
}

void World::check_changes(std::vector<Loss>& out) {
  const std::set<std::string> left_out = left_out_for_case();
  std::map<std::string, std::vector<std::string>> here, there;
  std::set<std::string> live_items;
  for (const auto& item : host_->items())
    if (item.rel.find('/') != std::string::npos)
      if (auto content = local_content(item)) here[*content].push_back(item.rel);
  for (const auto& d : shown_drives())
    for (const ServiceItem& item : service_items(d.table_id))
      if (!item.is_dir)
        if (auto content = service_->drive().content(d.table_id, item.node_id)) {
          there[*content].push_back(place_of(d.table_id, item.path));
          live_items.insert(drive::drive_identity(d.table_id, item.node_id));
        }
  std::set<std::string> kept_of_trashed;
  const std::set<std::string> kept_by_check = kept_by_server_check(&kept_of_trashed);
  std::set<std::string> moved_out;
  for (const auto& out_item : host_->moved_out()) {
    if (out_item.item.bytes) moved_out.insert(*out_item.item.bytes);
    for (const auto& inner : out_item.below)
      if (inner.bytes) moved_out.insert(*inner.bytes);
  }
  for (const auto& [content, change] : live_) {
    Sighting s;
    s.what =
        fmt::format("{} {}", content.starts_with('w') ? "the edit" : "the service's change", tag_of(content));
    s.names = names_text(change.local_name, change.service_name);
    s.here = here[content];
    s.there = there[content];
    for (const auto& rel : s.here)
      if (!change.anywhere && !right_place(change, rel)) s.here_wrong.push_back(rel);
    for (const auto& rel : s.there)
      if (!change.anywhere && !right_place(change, rel)) s.there_wrong.push_back(rel);
    s.moved_out = moved_out.contains(content);
    s.kept_by_check = kept_by_check.contains(content);
    s.kept_of_trashed = kept_of_trashed.contains(content);
    s.left_out_for_case = !s.there.empty() && std::all_of(s.there.begin(), s.there.end(), [&](const auto& p) {
      return left_out.contains(p);
    });
    s.local_name = change.local_name;
    s.service_name = change.service_name;
    s.may_leave = change.may_leave;
    s.service_expected = change.service_expected;
    if (auto holder = holder_.find(content); holder != holder_.end() && live_items.contains(holder->second))
      if (auto id = drive::drive_split_identity(holder->second))
        if (auto now = service_->drive().content(id->first, id->second); now && now->starts_with('w'))
          s.overwritten_by = "the edit " + tag_of(*now);
    for (auto check : kChangeChecks)
      if (Found loss = check(s)) out.push_back({std::move(loss->first), std::move(loss->second)});
  }
}

bool World::untold_trash(const Removal& removal) const {
  auto item = drive::drive_split_identity(removal.item);
  return item && service_->trash_never_told(item->first, item->second);
}

void World::check_removals(std::vector<Loss>& out) {
  // Nothing removed on one side comes back on either.
  std::map<std::string, std::string> seen;
  for (const auto& item : host_->items())
    if (auto content = local_content(item)) seen.emplace(*content, item.rel);
  for (const auto& d : shown_drives())
    for (const ServiceItem& item : service_items(d.table_id))
      if (!item.is_dir)
        if (auto content = service_->drive().content(d.table_id, item.node_id))
          seen.emplace(*content, "the service's " + place_of(d.table_id, item.path));
  // Save one removal the engine cannot know of: the service trashed an item whose content a commit of this
  // computer put there while its answer was lost (a new file's, or an edit's onto an item it had), no answer
  // has named since, and the records were reset with no feed read answered between the trash and the reset
  // (the reset may come before the trash or after it). The reset drops the feed cursors, and a feed read from
  // no cursor starts where the feed stands, after the trash; no read tells of the item again, and a trashed
  // item is in no listing and answers no stat. Whether the trash took the user's bytes or what the item held
  // before them, nothing here can tell: the file goes up again as the user's, rightly.
  for (const auto& [content, removal] : removed_)
    if (auto back = seen.find(content); back != seen.end() && !untold_trash(removal))
      out.push_back({fmt::format("{} {} at {} came back at {}", tag_of(content),
                                 removal.by == 'w' ? "deleted here" : "trashed on the service", removal.at,
                                 back->second),
                     removal.at});
}

void World::check_folders(std::vector<Loss>& out) {
  // A folder has no content to be found by: it is at one of its names, or a conflict copy of one.
  std::set<std::string> here, there;
  for (const auto& item : host_->items())
    if (item.is_dir) here.insert(folded(without_conflict_tags(item.rel)));
  // A service folder a sibling in other letter case keeps out counts as here (see left_out_for_case).
  const std::set<std::string> left_out = left_out_for_case();
  for (const auto& d : shown_drives())
    for (const ServiceItem& item : service_items(d.table_id)) {
      if (!item.is_dir) continue;
      const std::string place = place_of(d.table_id, item.path);
      there.insert(folded(without_conflict_tags(place)));
      if (left_out.contains(place)) here.insert(folded(without_conflict_tags(place)));
    }
  for (const Change& folder : folders_) {
    bool in_here = false, in_there = false;
    std::vector<std::string> places{folder.local_name, folder.service_name};
    places.insert(places.end(), folder.followed.begin(), folder.followed.end());
    for (const std::string& name : places) {
      if (name.empty()) continue;
      const std::string key = folded(without_conflict_tags(name));
      in_here = in_here || here.contains(key);
      in_there = in_there || there.contains(key);
    }
    const std::string what =
        fmt::format("the folder {} {}", names_text(folder.local_name, folder.service_name),
                    folder.by == 'w' ? "made or moved here" : "made or moved on the service");
    if (!in_here) out.push_back({what + " is not in the Drive folder", folder.local_name});
    if (!in_there) out.push_back({what + " is not on the service", folder.local_name});
  }
}

void World::check_agreement(std::vector<Loss>& out) {
  drive::DriveStore& store = *shared_->store;
  std::map<std::string, const ServiceItem*> service_by_id;
  std::vector<ServiceItem> all;
  for (const auto& d : shown_drives())
    for (ServiceItem& item : service_items(d.table_id)) all.push_back(std::move(item));
  for (const ServiceItem& item : all) service_by_id[item.table_id + ":" + item.node_id] = &item;

  // Each row has its local item and its service item, at that version and digest.
  std::set<std::string> row_ids;
  for (const auto& d : shown_drives()) {
    auto rows = drive::drive_store_list_subtree(store, d.folder);
    if (!rows) {
      out.push_back({"the store could not be read: " + rows.error().text, {}});
      return;
    }
    for (const drive::DriveNode& row : *rows) {
      const std::string id = drive::drive_identity(row.table_id, row.node_id);
      row_ids.insert(id);
      auto loss = [&](std::string text) { out.push_back({std::move(text), row.rel}); };
      if (row.state != drive::NodeState::Synced)
        loss(fmt::format("row {} ({}) is left {}", row.rel, id, drive::node_state_text(row.state)));
      auto local = host_->item(row.rel);
      if (!local) {
        loss(fmt::format("row {} ({}) has no local item", row.rel, id));
      } else {
        if (local->rel != row.rel) loss(fmt::format("row {} is cased {} in the folder", row.rel, local->rel));
        if (!local->is_placeholder || local->identity != id)
          loss(fmt::format("the local item {} is not the placeholder of {} (it carries {})", row.rel, id,
                           local->identity.value_or("nothing")));
        if (local->is_dir != row.is_dir)
          loss(fmt::format("row {} and its local item differ in kind", row.rel));
        if (!local->is_dir) {
          if (!local->in_sync) loss(fmt::format("the local file {} is not in sync", row.rel));
          if (local->bytes && row.sha256 != base::sha256_hex(*local->bytes))
            loss(fmt::format("the local file {} differs from its row's digest", row.rel));
          if (local->size != row.size)
            loss(fmt::format("the local file {} differs from its row's size", row.rel));
        }
      }
      auto found = service_by_id.find(id);
      if (found == service_by_id.end()) {
        loss(fmt::format("row {} ({}) has no live service item", row.rel, id));
        continue;
      }
      const ServiceItem& s = *found->second;
      if ("/" + row.server_path != s.path)
        loss(fmt::format("row {} has service path /{}, the service {}", row.rel, row.server_path, s.path));
      if (!s.is_dir && (row.version != s.version || row.sha256 != s.sha256))
        loss(fmt::format("row {} holds version {} of {}, the service {}", row.rel, row.version.value_or(-1),
                         id, s.version));
    }
  }
  // Each service item in a drive has a row, but for those a sibling in other letter case keeps out.
  const std::set<std::string> left_out = left_out_for_case();
  for (const ServiceItem& item : all)
    if (!row_ids.contains(drive::drive_identity(item.table_id, item.node_id)) &&
        !left_out.contains(place_of(item.table_id, item.path)))
      out.push_back(
          {fmt::format("the service's {}:{} ({}) has no row", item.table_id, item.path, item.node_id),
           place_of(item.table_id, item.path)});
  // A drive the user lost leaves nothing of it here that the user did not change: no in-sync file and no
  // empty folder of it, nor their rows. What the user changed there and never sent stays where it is or
  // goes out of the Drive folder, and a folder holding it stays, with its row. Records rebuilt after the
  // drive went away know nothing of its placeholders, as of any item outside the drives: they stay.
  auto in_dropped = [&](const std::string& rel) {
    return std::any_of(dropped_folders_.begin(), dropped_folders_.end(), [&](const std::string& folder) {
      return drive::drive_path_within(folded(rel), folder);
    });
  };
  std::set<std::string> dropped_tables;
  for (const Drive& d : drives())
    if (dropped_folders_.contains(folded(d.folder))) dropped_tables.insert(d.table_id);
  const std::vector<drive::testing::MemoryItem> items = host_->items();
  auto left_behind = [&](const drive::testing::MemoryItem& item) {
    if (!item.is_placeholder || !item.identity) return false;
    auto id = drive::drive_split_identity(*item.identity);
    if (!id || !dropped_tables.contains(id->first)) return false;
    if (!item.is_dir) return item.in_sync;
    return std::none_of(items.begin(), items.end(), [&](const auto& other) {
      return other.rel.size() > item.rel.size() && drive::drive_path_within(other.rel, item.rel);
    });
  };
  for (const auto& item : items)
    if (in_dropped(item.rel) && !reset_after_drop_ && left_behind(item))
      out.push_back(
          {fmt::format("the placeholder {} of a drive no longer shown remains", item.rel), item.rel});
  for (const std::string& folder : dropped_folders_) {
    auto rows = drive::drive_store_list_subtree(store, folder);
    if (!rows) continue;
    for (const drive::DriveNode& row : *rows) {
      auto local = host_->item(row.rel);
      if (!local || left_behind(*local))
        out.push_back({fmt::format("row {} of a drive no longer shown remains", row.rel), row.rel});
    }
  }
  // No local item is left untracked.
  for (const auto& item : host_->items()) {
    if (item.rel.find('/') == std::string::npos || drive::drive_path_has_ignored_part(item.rel)) continue;
    if (in_dropped(item.rel)) continue;
    auto row = drive::drive_store_node_by_rel(store, item.rel);
    if (!row || !*row) out.push_back({fmt::format("the local item {} has no row", item.rel), item.rel});
  }
}

}  // namespace quorvel::drive_sim
