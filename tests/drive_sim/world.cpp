#include "drive_sim/world.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/engine/sqlite.hpp"
#include "src/drive/engine/store.hpp"
#include "src/drive/engine/sync.hpp"

namespace quorvel::drive_sim {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The service's part size: in most seeds small, so that files of a few hundred bytes go up in parts; in a
// third of them large, so that single PUTs carry many pieces and files of some MiB go up in part batches.
int64_t part_bytes(uint64_t seed) {
  return seed % 3 == 0 && act_on("big") ? 16 << 10 : 96;
}

}  // namespace

namespace {

struct RootRecord {
  const char* key;
  const char* table_id;
  const char* name;
  drive::RootKind kind;
};

// My Drive and Team are always shown. With the roots act, Projects comes and goes, and what others share
// with the user shows under Shared with me: the folder Designs to edit, the file memo.txt to view only.
constexpr RootRecord kRoots[] = {{"r1", "t1", "My Drive", drive::RootKind::MyDrive},
                                 {"r2", "t2", "Team", drive::RootKind::SharedSpace},
                                 {"r3", "t3", "Projects", drive::RootKind::SharedSpace},
                                 {"r4", "t4", "Shared with me", drive::RootKind::SharedWithMe}};
constexpr const char* kViewOnly = "Shared with me/memo.txt";

const RootRecord& root_of(const std::string& table_id) {
  for (const RootRecord& root : kRoots)
    if (table_id == root.table_id) return root;
  return kRoots[0];
}

}  // namespace

const std::vector<World::Drive>& World::drives() {
  static const std::vector<Drive> kDrives = [] {
    std::vector<Drive> out;
    for (const RootRecord& root : kRoots)
      if (out.size() < 2 || act_on("roots")) out.push_back({root.table_id, root.name});
    return out;
  }();
  return kDrives;
}

std::vector<World::Drive> World::shown_drives() const {
  std::vector<Drive> out;
  for (const std::string& table_id : shown_) out.push_back({table_id, root_of(table_id).name});
  return out;
}

json World::roots_reply() const {
  json roots = json::array();
  for (const std::string& table_id : shown_) {
    const RootRecord& root = root_of(table_id);
    roots.push_back({{"rootKey", root.key},
                     {"displayName", root.name},
                     {"tableId", root.table_id},
                     {"kind", drive::root_kind_text(root.kind)},
                     {"writable", true}});
  }
  return roots;
}

drive::DriveRoots World::start_roots() const {
  // As the program starts Drive: with the roots the service answers at that moment.
  drive::DriveRoots roots;
  for (const std::string& table_id : shown_) {
    const RootRecord& root = root_of(table_id);
    roots.drives.push_back(drive::Root{root.key, root.name, root.table_id, "", true, root.kind});
  }
  return roots;
}

World::World(const SimOptions& options)
    : options_(options), rng_(options.seed), fault_rng_(options.seed ^ 0x5eedfa17u) {
  runtime_ = std::make_unique<runtime::Runtime>(runtime::Runtime::Options{.workers = 1});
  service_ = std::make_unique<SimService>(fault_rng_);
  start_ms_ = base::now_ms();
  // On a memory file system when there is one: the store commits often, and its syncs to disk cost more
  // than the rest of a run.
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
  dir_ = base / fmt::format("quorvel-drive-sim-{}-{}", options.seed, base::hex_lower(base::random_bytes(6)));
  std::filesystem::create_directories(dir_);

  fake::Drive& drive = service_->drive();
  const int64_t part = part_bytes(options.seed);
  drive.set_upload_parts(part == 96 ? 240 : 4 * part, part);
  service_->set_transfer_time(act_on("slow"));
  // A feed read without a cursor answers where the feed stands, as the engine expects of the service; read
  // from its start instead, a relisted drive would replay its whole history over the listing.
  drive.set_resync_on_null_cursor(true);
  for (const Drive& d : drives()) drive.add_table(d.table_id);
  shown_ = {"t1", "t2"};
  if (act_on("roots")) {
    shown_.push_back("t4");
    const std::string designs = drive.make_folder("t4", "/Designs");
    expect_service_folder("t4", "/Designs");
    drive.share("t4", designs, "EDITOR");
    for (const char* path : {"/Designs/draft.txt", "/memo.txt"}) {
      const std::string content = new_content('s');
      expect_service_put("t4", path, content);
      const std::string id = drive.put_file("t4", path, content);
      if (std::string_view(path) == "/memo.txt") drive.share("t4", id, "VIEWER");
    }
  }
  drive.set_roots(roots_reply());
  // What the service holds before the first start.
  for (const auto& [table_id, path] : {std::pair{"t1", "/Plans/plan.txt"},
                                       {"t1", "/Plans/Old/notes.md"},
                                       {"t1", "/readme.txt"},
                                       {"t2", "/Shared/budget.txt"}}) {
    const std::string content = new_content('s');
    expect_service_put(table_id, path, content);
    drive.put_file(table_id, path, content);
  }
  drive.make_folder("t2", "/Empty");
  result_.seed = options.seed;
}

World::~World() {
  stop_engine();
  runtime_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void World::note(std::string what) {
  // The engine's lines since the last act, in their place in the timeline.
  auto records = capture_.records();
  for (; engine_lines_ < records.size(); ++engine_lines_)
    result_.acts.push_back(
        fmt::format("{:>10}   engine: {}", base::now_ms() - start_ms_, records[engine_lines_].message));
  result_.acts.push_back(fmt::format("{:>10} {}", base::now_ms() - start_ms_, what));
}

void World::fail(std::string what) {
  result_.failures.push_back(std::move(what));
}

int World::pick(int n) {
  return n <= 1 ? 0 : static_cast<int>(rng_() % static_cast<uint64_t>(n));
}

bool World::chance(int percent) {
  return pick(100) < percent;
}

std::string World::new_content(char who) {
  // Unique, so that an edit can be found wherever it went; of varied sizes, some large enough for parts.
  std::string text = fmt::format("{}{}-{}|", who, options_.seed, ++counter_);
  if (act_on("big") && pick(100) < 3) {
    // A large file, rarely: over a hundred parts, so that part addresses come in more than one batch.
    const int64_t size = part_bytes(options_.seed) * (101 + pick(150));
    std::mt19937_64 fill(rng_());
    while (static_cast<int64_t>(text.size()) < size) text += static_cast<char>('a' + fill() % 26);
    return text;
  }
  const int filler = pick(4) == 0 ? 200 + pick(300) : pick(120);
  for (int i = 0; i < filler; ++i) text += static_cast<char>('a' + pick(26));
  return text;
}

std::optional<drive::EngineStatus> World::status() {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void World::start_engine() {
  auto opened = drive::drive_store_open(dir_ / "store.sqlite");
  if (!opened) {
    fail(fmt::format("the store did not open: {}", opened.error()));
    return;
  }
  drive::DriveEngineApp app{service_->request_fn(), [] { return std::optional<std::string>("SIMPC"); },
                            [] { return std::string("2026-01-01"); }, service_->transfer_fn(),
                            service_->fetch_fn()};
  drive::DriveRoots roots = start_roots();
  {
    std::lock_guard lock(status_mutex_);
    status_.reset();
  }
  shared_ = std::make_shared<drive::DriveEngineShared>(
      std::move(app), std::move(opened->store), opened->records_reset, host_,
      [this](const drive::EngineStatus& status) {
        std::lock_guard lock(status_mutex_);
        status_ = status;
      },
      std::move(roots));
  sender_.emplace(drive::drive_engine_start(*runtime_, shared_).sender);
  host_->set_fetch_handler(drive::testing::memory_fetch_through_engine(*runtime_, shared_));
  // The start's scan reports every path.
  lost_since_start_ = false;
  unheard_.clear();
  runtime_->settle();
}

void World::stop_engine() {
  if (!shared_) return;
  shared_->stop_requested = true;
  sender_->send(drive::DriveEngineMsg{drive::DriveEngineMsg::Stop{}});
  sender_.reset();
  std::weak_ptr<drive::DriveEngineShared> engine = shared_;
  shared_.reset();
  runtime_->settle();
  // As the program's stop does, this one waits for the step in progress to end, a transfer included.
  for (int waited = 0; !engine.expired() && !service_->spinning() && waited < 3600; ++waited) advance(1000);
  if (!engine.expired() && !service_->spinning()) fail("the engine did not stop within an hour");
}

void World::hard_stop() {
  note("hard stop");
  host_->disconnect();
  sender_.reset();
  shared_.reset();
  runtime_->shutdown();
  runtime_ = std::make_unique<runtime::Runtime>(runtime::Runtime::Options{.workers = 1});
  service_->clear_hang();
  // The watcher's notices in flight died with the process; the next start's scan is all there is.
  late_.clear();
  start_engine();
}

void World::restart_engine(bool from_first_layout) {
  stop_engine();
  if (from_first_layout) {
    // A store as the first layout left it: the next opening rebuilds the records and relists the drives.
    auto db = drive::sql::Connection::open(dir_ / "store.sqlite");
    if (!db || !db->exec("PRAGMA user_version = 1"))
      fail("the store could not be set back to the first layout");
    reset_after_drop_ = reset_after_drop_ || !dropped_folders_.empty();
    keep_unsent_in_place();
    service_->forget_feed_cursors();
  }
  note(from_first_layout ? "restart over a store of the first layout" : "restart");
  start_engine();
}

bool World::relisting() {
  // The store keeps the first layout's version until a relist has run to its end.
  static constexpr drive::sql::Sql kUserVersion{"user version", "PRAGMA user_version"};
  auto db = drive::sql::Connection::open(dir_ / "store.sqlite");
  auto version = db ? db->statement(kUserVersion) : std::unexpected(db.error());
  auto row = version ? version->step() : std::unexpected(version.error());
  if (!row || !*row) return false;
  auto value = version->read_i64(0);
  return value && *value == 1;
}

void World::advance(int64_t ms) {
  runtime_->advance_and_settle(std::chrono::milliseconds(ms));
  if (service_->spinning() && !spin_reported_) {
    spin_reported_ = true;
    fail(
        "the engine runs in a loop: it called the service over and over, at one instant or in every second "
        "for ten minutes (see the last request)");
  }
}

void World::send(drive::LocalEvent event) {
  // A notice of a path, or of a folder above it, tells the engine to look at it again.
  auto heard = [&](const std::string& rel) {
    const std::string key = folded(rel);
    std::erase_if(unheard_, [&](const std::string& path) { return drive::drive_path_within(path, key); });
  };
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, drive::LocalRenamed>) {
          heard(e.from);
          heard(e.to);
        } else {
          heard(e.path);
        }
      },
      event);
  if (sender_) sender_->send(drive::DriveEngineMsg{drive::DriveEngineMsg::Local{std::move(event)}});
}

std::string describe(const drive::LocalEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, drive::LocalRenamed>)
          return fmt::format("renamed {} -> {}", e.from, e.to);
        else if constexpr (std::is_same_v<E, drive::LocalChanged>)
          return fmt::format("changed {}", e.path);
        else
          return fmt::format("removed {}", e.path);
      },
      event);
}

void World::emit(drive::LocalEvent event) {
  const int roll = pick(100);
  // A watcher can lose a change notice (an overflow); renames and removals are never lost here, since only
  // the start-up scan finds what was missed, and it sees no removal.
  if (roll < 5 && std::holds_alternative<drive::LocalChanged>(event)) {
    note("event lost: " + describe(event));
    lost_since_start_ = true;
    unheard_.insert(folded(std::get<drive::LocalChanged>(event).path));
    return;
  }
  if (roll < 12) {
    // A watcher and a completion callback may both report one act; a change notice may come again later.
    note("event twice: " + describe(event));
    send(event);
    if (std::holds_alternative<drive::LocalChanged>(event))
      late_.push_back({base::now_ms() + 200 + pick(3000), std::move(event)});
    else
      send(std::move(event));
    return;
  }
  if (roll < 20 && std::holds_alternative<drive::LocalChanged>(event)) {
    note("event late: " + describe(event));
    late_.push_back({base::now_ms() + 500 + pick(6000), std::move(event)});
    return;
  }
  send(std::move(event));
}

void World::deliver_due_events(bool all) {
  const int64_t now = base::now_ms();
  std::vector<LateEvent> keep;
  for (LateEvent& late : late_) {
    if (all || late.due_ms <= now)
      send(std::move(late.event));
    else
      keep.push_back(std::move(late));
  }
  late_ = std::move(keep);
}

SimResult World::run() {
  start_engine();
  advance(3000);
  for (int step = 0; step < options_.steps && result_.failures.empty(); ++step) {
    if (service_->faults().any() && base::now_ms() >= faults_until_ms_) {
      service_->set_faults({});
      note("faults off");
    }
    act();
    deliver_due_events(false);
    const int roll = pick(100);
    advance(roll < 60 ? pick(2500) : roll < 92 ? 2000 + pick(18000) : 20000 + pick(100000));
    if (service_->hung()) hard_stop();
    check_reads();
    observe();
    trace_edits();
  }
  // Quiescence begins with the world's own faults ended: a hung answer, failing local calls.
  if (service_->hung()) hard_stop();
  service_->clear_hang();
  host_->clear_failures();
  if (result_.failures.empty()) finish();
  result_.requests = service_->log();
  if (!result_.failures.empty()) {
    auto records = capture_.records();
    const std::size_t from = records.size() > 80 ? records.size() - 80 : 0;
    for (std::size_t i = from; i < records.size(); ++i) result_.engine_log.push_back(records[i].message);
  }
  return std::move(result_);
}

std::optional<std::string> World::local_content(const drive::testing::MemoryItem& item) {
  if (item.is_dir) return std::nullopt;
  if (item.bytes) return item.bytes;
  // A file not on this computer reads as what the service holds of it.
  if (!item.is_placeholder || !item.identity) return std::nullopt;
  auto id = drive::drive_split_identity(*item.identity);
  if (!id) return std::nullopt;
  // The version its row names, when the service was seen to hold that version: a newer one on the service
  // is not yet here.
  if (shared_)
    if (auto row = drive::drive_store_node_by_id(*shared_->store, id->first, id->second);
        row && *row && (*row)->version)
      if (auto seen = versions_.find(fmt::format("{}:{}", *item.identity, *(*row)->version));
          seen != versions_.end())
        return seen->second;
  auto record = service_->drive().record(id->first, id->second);
  if (!record) return std::nullopt;
  // Without a row, the placeholder shows the size and time of the version it was made from: a newer version
  // on the service with another size or time has not been shown here.
  if (record->value("sizeBytes", int64_t{-1}) != item.size ||
      drive::drive_parse_rfc3339_ms(record->value("contentUpdatedAt", std::string())) != item.mtime_ms)
    return std::nullopt;
  return service_->drive().content(id->first, id->second);
}

void World::check_reads() {
  std::vector<PendingRead> still;
  for (PendingRead& read : reads_) {
    auto item = host_->item(read.rel);
    // Gone, another item, or written to since: nothing to hold the read to.
    if (!item || item->identity != drive::drive_identity(read.table_id, read.node_id) || !item->in_sync)
      continue;
    const int64_t end = read.length > item->size - read.offset ? item->size : read.offset + read.length;
    bool here = item->bytes.has_value();
    for (const auto& [from, to] : item->fetched) here = here || (from <= read.offset && to >= end);
    if (!here) {
      if (++read.steps < 20) still.push_back(std::move(read));
      continue;
    }
    auto record = service_->drive().record(read.table_id, read.node_id);
    if (!record || record->value("version", int64_t{0}) != read.version) continue;
    // What a read finds is what the service holds of that version.
    const std::string& found = item->bytes ? *item->bytes : item->partial;
    auto content = service_->drive().content(read.table_id, read.node_id);
    const auto at = static_cast<std::size_t>(read.offset),
               count = static_cast<std::size_t>(end - read.offset);
    if (!content || content->size() < at || found.size() < at ||
        found.substr(at, count) != content->substr(at, count))
      fail(fmt::format("a read of {} found other bytes than the service holds", read.rel));
    else
      note("read " + read.rel + " filled");
  }
  reads_ = std::move(still);
}

void World::trace_edits() {
  // Where each edit went, so that a failing run tells when an edit left the folder.
  std::map<std::string, std::string> now;
  for (const auto& item : host_->items())
    if (auto content = local_content(item); content && live_.contains(*content)) now[*content] = item.rel;
  for (const auto& [edit, rel] : now)
    if (auto before = edit_places_.find(edit); before == edit_places_.end() || before->second != rel)
      note(fmt::format("  edit {} is at {}", edit.substr(0, edit.find('|')), rel));
  for (const auto& [edit, rel] : edit_places_)
    if (!now.contains(edit) && live_.contains(edit))
      note(fmt::format("  edit {} left the folder (was at {})", edit.substr(0, edit.find('|')), rel));
  edit_places_ = std::move(now);
  if (const char* watch = std::getenv("DRIVE_SIM_WATCH")) {
    auto item = host_->item(watch);
    note(item ? fmt::format("step; {}: placeholder {} in sync {} identity {} bytes {}", watch,
                            item->is_placeholder, item->in_sync, item->identity.value_or("-"),
                            item->bytes ? item->bytes->substr(0, item->bytes->find('|')) : "none")
              : fmt::format("step; {}: nothing", watch));
    return;
  }
  note("step");
}

std::vector<drive::testing::MemoryItem> World::local_items(bool files, bool folders) {
  std::vector<drive::testing::MemoryItem> out;
  for (auto& item : host_->items()) {
    if (item.rel.find('/') == std::string::npos) continue;  // a drive's own folder
    const std::string at = folded(item.rel);
    if (std::any_of(dropped_folders_.begin(), dropped_folders_.end(),
                    [&](const std::string& folder) { return drive::drive_path_within(at, folder); }))
      continue;
    if (drive::drive_path_within(at, folded(kViewOnly))) continue;
    // The shared items themselves stay where their owners put them.
    if (drive::drive_path_within(at, "shared with me") && at.find('/', 15) == std::string::npos) continue;
    if (item.is_dir ? !folders : !files) continue;
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<ServiceItem> World::service_items(const std::string& table_id) {
  std::vector<ServiceItem> out;
  auto listed = service_->drive().listed(table_id);
  if (!listed) {
    fail(fmt::format("the service holds no drive {}", table_id));
    return out;
  }
  for (fake::Drive::Listed& item : *listed)
    out.push_back({table_id, std::move(item.node_id), std::move(item.path), item.folder, item.version,
                   std::move(item.sha256)});
  return out;
}

SimResult run_simulation(const SimOptions& options) {
  World world(options);
  return world.run();
}

std::string replay_command(uint64_t seed) {
  return fmt::format("scripts/drive-sim --seeds 1 --from {}", seed);
}

std::string failure_report(const SimResult& result) {
  std::string out =
      fmt::format("drive simulation: seed {} failed\nreplay: {}\n", result.seed, replay_command(result.seed));
  for (const auto& f : result.failures) out += "  failure: " + f + "\n";
  auto tail = [&](const char* title, const std::vector<std::string>& lines, std::size_t n) {
    out += fmt::format("-- {} (last {} of {})\n", title, std::min(n, lines.size()), lines.size());
    for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i)
      out += "  " + lines[i] + "\n";
  };
  tail("acts", result.acts, 60);
  tail("requests", result.requests, 60);
  tail("engine", result.engine_log, 80);
  return out;
}

}  // namespace quorvel::drive_sim
