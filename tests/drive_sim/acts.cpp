// The acts of a simulated run: the user's, the service's, and the faults.

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/crypto.hpp"
#include "drive_sim/world.hpp"
#include "src/drive/engine/names.hpp"

namespace quorvel::drive_sim {

std::string describe(const drive::LocalEvent& event);

namespace {

constexpr const char* kFileNames[] = {"a.txt", "b.txt", "Report.docx", "notes.md", "x.bin", "A.TXT"};
constexpr const char* kFolderNames[] = {"Docs", "Archive", "Plans", "q"};

std::string parent_of(const std::string& rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

bool below(const std::string& rel, const std::string& folder) {
  return rel.size() > folder.size() && rel.compare(0, folder.size(), folder) == 0 &&
         rel[folder.size()] == '/';
}

// The service tells names apart by letter case, the Drive folder does not: the service's changes here keep
// to names the folder can show side by side.
bool taken(const std::vector<ServiceItem>& items, const std::string& path) {
  for (const ServiceItem& item : items)
    if (folded(item.path) == folded(path)) return true;
  return false;
}

std::string drive_of(const std::string& rel) {
  return rel.substr(0, rel.find('/'));
}

std::string name_of(const std::string& rel) {
  return rel.substr(rel.rfind('/') + 1);
}

// The same name in other letter case: every ASCII letter turned over.
std::string recased(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return name;
}

}  // namespace

bool act_on(std::string_view name) {
  // Acts off here wait for the engine to keep what they show; DRIVE_SIM_ACTS turns them on for a run.
  static constexpr std::pair<std::string_view, bool> kActs[] = {
      {"slow", false},   {"busy", false},       {"cancel", true}, {"range", false}, {"big", false},
      {"recase", false}, {"localfault", false}, {"stop", false},  {"hang", false},  {"cross", false}};
  bool on = false;
  for (const auto& [act, by_default] : kActs)
    if (act == name) on = by_default;
  const char* flips = std::getenv("DRIVE_SIM_ACTS");
  std::string_view list(flips ? flips : "");
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = std::min(list.find(',', start), list.size());
    std::string_view flip = list.substr(start, end - start);
    if (flip.size() > 1 && flip.substr(1) == name) on = flip[0] == '+';
    start = end + 1;
  }
  return on;
}

void World::act() {
  const int roll = pick(100);
  if (roll < 50)
    local_act();
  else if (roll < 66)
    server_act();
  else if (roll < 72)
    fault_act();
  else if (roll < 75)
    restart_engine(chance(30));
  else if (roll < 77 && act_on("stop"))
    hard_stop();
  else if (roll < 79 && act_on("hang")) {
    note("the process will end after the service's next change, before its answer");
    service_->hang_after_next_change();
  } else if (roll < 82 && act_on("localfault"))
    local_fault_act();
  else if (roll < 84 && act_on("roots"))
    roots_act();
}

void World::local_act() {
  const int roll = pick(100);
  if (roll < 10)
    read_file();
  else if (roll < 45)
    write_file();
  else if (roll < 52)
    save_by_replace();
  else if (roll < 72)
    rename_item();
  else if (roll < 86)
    delete_item();
  else
    make_folder();
}

// The folders a new item may go in: each drive's own folder and every folder below it, but not the folder
// of what is shared with the user, which holds only the shared items.
std::vector<std::string> World::world_folders() {
  std::vector<std::string> out;
  for (const Drive& d : shown_drives())
    if (d.folder != "Shared with me") out.push_back(d.folder);
  for (const auto& item : host_->items())
    if (item.is_dir && item.rel.starts_with("Shared with me/") && item.rel.find('/', 15) == std::string::npos)
      out.push_back(item.rel);
  for (const auto& item : local_items(false, true))
    if (!drive::drive_path_has_ignored_part(item.rel)) out.push_back(item.rel);
  return out;
}

std::optional<drive::testing::MemoryItem> World::pick_file() {
  auto files = local_items(true, false);
  std::erase_if(files, [](const auto& item) { return drive::drive_path_has_ignored_part(item.rel); });
  if (files.empty()) return std::nullopt;
  std::vector<drive::testing::MemoryItem> waiting;
  for (const auto& item : files)
    if (!item.in_sync) waiting.push_back(item);
  if (act_on("busy") && !waiting.empty() && chance(40))
    return waiting[pick(static_cast<int>(waiting.size()))];
  return files[pick(static_cast<int>(files.size()))];
}

void World::write_file() {
  std::string rel;
  auto files = local_items(true, false);
  std::erase_if(files, [](const auto& item) { return drive::drive_path_has_ignored_part(item.rel); });
  std::optional<drive::testing::MemoryItem> file;
  if (!files.empty() && chance(55) && (file = pick_file())) {
    rel = file->rel;
  } else {
    auto folders = world_folders();
    rel = folders[pick(static_cast<int>(folders.size()))] + "/" + kFileNames[pick(std::size(kFileNames))];
    if (auto there = host_->item(rel); there && there->is_dir) return;
    if (auto there = host_->item(rel)) rel = there->rel;  // the name as it is cased there
  }
  std::string content = new_content('w');
  expect_local_write(rel, content);
  note(fmt::format("write {} ({} bytes {})", rel, content.size(), content.substr(0, content.find('|'))));
  emit(host_->user_write(rel, content, base::now_ms()));
}

void World::save_by_replace() {
  auto file = pick_file();
  if (!file) return;
  const std::string rel = file->rel;
  const std::string folder = parent_of(rel);
  const std::string temp = fmt::format("{}/{:08X}", folder, static_cast<uint32_t>(rng_()));
  if (host_->item(temp)) return;
  std::string content = new_content('w');
  note(fmt::format("save by replace {} through {} ({})", rel, temp, content.substr(0, content.find('|'))));
  // The save keeps the service's item of the old file: where the service moved it, the content may follow.
  std::string moved = service_place_of(file->identity);
  std::optional<std::string> item = file->identity;
  const std::optional<std::string> old_content = local_content(*file);
  // A file a save put in place, not yet marked by this computer, carries no item: what it held was already a
  // new version of one, and so is this, going where that one goes.
  if (auto before = old_content ? live_.find(*old_content) : live_.end();
      !item && before != live_.end() && before->second.item) {
    item = before->second.item;
    moved = before->second.service_name;
  }
  expect_local_write(temp, content);
  emit(host_->user_write(temp, content, base::now_ms()));
  if (chance(50)) {
    // The old file is deleted, then the new one takes its name.
    expect_local_remove(rel);
    emit(host_->user_remove(rel));
    expect_local_rename(temp, rel);
    emit(host_->user_rename(temp, rel));
  } else {
    // The old file steps aside under an ignored name, the new one takes its name, the old one goes.
    const std::string backup = rel + "~RF" + std::to_string(pick(1000)) + ".TMP";
    expect_local_rename(rel, backup);
    emit(host_->user_rename(rel, backup));
    expect_local_rename(temp, rel);
    emit(host_->user_rename(temp, rel));
    expect_local_remove(backup);
    emit(host_->user_remove(backup));
  }
  if (auto change = live_.find(content); change != live_.end()) {
    if (!moved.empty()) change->second.service_name = moved;
    change->second.item = item;
    follow_folders_above(change->second, rel);
  }
}

void World::read_file() {
  if (act_on("cancel") && !reads_.empty() && chance(25)) {
    // The application gives up on a read still waiting for its bytes.
    const PendingRead& read = reads_[pick(static_cast<int>(reads_.size()))];
    note("cancel the read of " + read.rel);
    host_->user_cancel_read(read.rel);
    runtime_->settle();
    return;
  }
  std::vector<drive::testing::MemoryItem> dehydrated;
  for (auto& item : local_items(true, false))
    if (!item.bytes && item.is_placeholder && item.identity && item.size > 0) dehydrated.push_back(item);
  if (dehydrated.empty()) return;
  const auto& item = dehydrated[pick(static_cast<int>(dehydrated.size()))];
  auto id = drive::drive_split_identity(*item.identity);
  auto record = id ? service_->drive().record(id->first, id->second) : std::nullopt;
  // An application reads the whole file, or a range of it anywhere (a viewer, an indexer).
  int64_t offset = 0, length = INT64_MAX;
  if (act_on("range") && chance(40)) {
    offset = pick(static_cast<int>(std::min<int64_t>(item.size, INT32_MAX)));
    length = 1 + pick(chance(50) ? 300 : 3 << 20);
  }
  auto read = host_->user_read_range(item.rel, offset, length);
  // The fetch a read starts runs as its own task: let it reach its next wait before anything else happens.
  runtime_->settle();
  note(fmt::format("read {}{}: {}", item.rel,
                   length == INT64_MAX ? std::string() : fmt::format(" at {} for {}", offset, length),
                   !read   ? "failed: " + read.error()
                   : *read ? "at once"
                           : "fetching"));
  if (read && !*read && record)
    reads_.push_back(
        {item.rel, id->first, id->second, record->value("version", int64_t{0}), 0, offset, length});
}

void World::rename_item() {
  auto items = local_items(true, true);
  std::erase_if(items, [](const auto& item) { return drive::drive_path_has_ignored_part(item.rel); });
  if (items.empty()) return;
  auto file = act_on("busy") ? pick_file() : std::nullopt;
  const auto& item = file && chance(50) ? *file : items[pick(static_cast<int>(items.size()))];
  if (act_on("recase") && chance(15)) {
    // Only the letter case changes: the same item under the same key.
    const std::string to = parent_of(item.rel) + "/" + recased(name_of(item.rel));
    if (to == item.rel) return;
    note(fmt::format("rename {} -> {}", item.rel, to));
    emit(host_->user_rename(item.rel, to));
    return;
  }
  auto folders = world_folders();
  std::erase_if(folders, [&](const std::string& f) { return f == item.rel || below(f, item.rel); });
  if (folders.empty()) return;
  const std::string folder =
      chance(40) ? parent_of(item.rel) : folders[pick(static_cast<int>(folders.size()))];
  const std::string name =
      item.is_dir ? kFolderNames[pick(std::size(kFolderNames))] : kFileNames[pick(std::size(kFileNames))];
  const std::string to = folder + "/" + name;
  if (host_->item(to) || to == item.rel) return;
  // A move to another drive carries content: as the Drive folder does, what is not on this computer is read
  // from the service first, and the move waits for it. A read that fails fails the move.
  if (drive_of(to) != drive_of(item.rel)) {
    if (!act_on("cross"))
      for (const auto& inner : host_->items())
        if (!inner.is_dir && !inner.bytes &&
            (folded(inner.rel) == folded(item.rel) || below(folded(inner.rel), folded(item.rel))))
          return;
    auto missing = [&] {
      std::vector<std::string> out;
      for (const auto& inner : host_->items())
        if (!inner.is_dir && !inner.bytes &&
            (folded(inner.rel) == folded(item.rel) || below(folded(inner.rel), folded(item.rel))))
          out.push_back(inner.rel);
      return out;
    };
    auto first = missing();
    if (!first.empty()) {
      note(fmt::format("move {} -> {}: reading {} files first", item.rel, to, first.size()));
      for (const std::string& rel : first)
        if (!host_->user_read(rel)) return;
      for (int waited = 0; waited < 120 && !missing().empty(); ++waited) advance(500);
      if (!missing().empty() || !host_->item(item.rel) || host_->item(to)) {
        note("the move failed: its files could not be read");
        return;
      }
    }
  }
  note(fmt::format("rename {} -> {}", item.rel, to));
  expect_local_rename(item.rel, to);
  emit(host_->user_rename(item.rel, to));
}

void World::delete_item() {
  auto items = local_items(true, true);
  std::erase_if(items, [](const auto& item) { return drive::drive_path_has_ignored_part(item.rel); });
  if (items.empty()) return;
  auto file = act_on("busy") ? pick_file() : std::nullopt;
  const std::string rel = file && chance(40) ? file->rel : items[pick(static_cast<int>(items.size()))].rel;
  expect_local_remove(rel);
  note("delete " + rel);
  emit(host_->user_remove(rel));
}

void World::make_folder() {
  auto folders = world_folders();
  const std::string rel =
      folders[pick(static_cast<int>(folders.size()))] + "/" + kFolderNames[pick(std::size(kFolderNames))];
  if (host_->item(rel)) return;
  note("new folder " + rel);
  expect_local_folder(rel);
  emit(host_->user_make_folder(rel));
}

void World::server_act() {
  // The owners of what is shared with the user act on it in the roots act.
  std::vector<Drive> drives = shown_drives();
  std::erase_if(drives, [](const Drive& d) { return d.folder == "Shared with me"; });
  const Drive d = drives[pick(static_cast<int>(drives.size()))];
  fake::Drive& drive = service_->drive();
  auto items = service_items(d.table_id);
  std::vector<ServiceItem> folders, files, reading;
  for (auto& item : items) (item.is_dir ? folders : files).push_back(item);
  // The files being read here: their downloads run now.
  for (const ServiceItem& item : files)
    for (const PendingRead& read : reads_)
      if (read.table_id == d.table_id && read.node_id == item.node_id) reading.push_back(item);
  auto some_item = [&]() -> const ServiceItem& {
    if (act_on("busy") && !reading.empty() && chance(60))
      return reading[pick(static_cast<int>(reading.size()))];
    return items[pick(static_cast<int>(items.size()))];
  };
  const int roll = pick(100);
  if (roll < 40) {
    std::string path;
    if (act_on("busy") && !reading.empty() && chance(50)) {
      path = reading[pick(static_cast<int>(reading.size()))].path;
    } else if (!files.empty() && chance(60)) {
      path = files[pick(static_cast<int>(files.size()))].path;
    } else {
      std::string folder =
          folders.empty() || chance(30) ? "" : folders[pick(static_cast<int>(folders.size()))].path;
      path = folder + "/" + kFileNames[pick(std::size(kFileNames))];
      if (taken(items, path)) return;
    }
    std::string content = new_content('s');
    expect_service_put(d.table_id, path, content);
    note(fmt::format("service: put {}:{} ({})", d.table_id, path, content.substr(0, content.find('|'))));
    drive.put_file(d.table_id, path, content);
  } else if (roll < 52) {
    std::string folder =
        folders.empty() || chance(40) ? "" : folders[pick(static_cast<int>(folders.size()))].path;
    std::string path = folder + "/" + kFolderNames[pick(std::size(kFolderNames))];
    if (taken(items, path)) return;
    note(fmt::format("service: mkdir {}:{}", d.table_id, path));
    expect_service_folder(d.table_id, path);
    drive.make_folder(d.table_id, path);
  } else if (roll < 76) {
    if (items.empty()) return;
    const ServiceItem& item = some_item();
    if (act_on("recase") && chance(15)) {
      // Only the letter case changes.
      const std::string to = parent_of(item.path) + "/" + recased(name_of(item.path));
      std::vector<ServiceItem> others = items;
      std::erase_if(others, [&](const ServiceItem& other) { return other.node_id == item.node_id; });
      if (to == item.path || taken(others, to)) return;
      note(fmt::format("service: move {}:{} -> {}", d.table_id, item.path, to));
      drive.move(d.table_id, item.node_id, to);
      return;
    }
    std::string folder =
        folders.empty() || chance(40) ? "" : folders[pick(static_cast<int>(folders.size()))].path;
    if (folder == item.path || below(folder, item.path)) return;
    const std::string name =
        item.is_dir ? kFolderNames[pick(std::size(kFolderNames))] : kFileNames[pick(std::size(kFileNames))];
    const std::string to = folder + "/" + name;
    if (taken(items, to)) return;
    note(fmt::format("service: move {}:{} -> {}", d.table_id, item.path, to));
    expect_service_move(d.table_id, item.node_id, to);
    drive.move(d.table_id, item.node_id, to);
  } else {
    if (items.empty()) return;
    const ServiceItem& item = some_item();
    note(fmt::format("service: trash {}:{}", d.table_id, item.path));
    expect_service_trash(d.table_id, item.node_id);
    drive.trash(d.table_id, item.node_id);
  }
}

void World::roots_act() {
  fake::Drive& drive = service_->drive();
  const bool projects_shown = std::find(shown_.begin(), shown_.end(), "t3") != shown_.end();
  const int roll = pick(100);
  if (roll < 30) {
    const std::size_t a = static_cast<std::size_t>(pick(static_cast<int>(shown_.size())));
    const std::size_t b = static_cast<std::size_t>(pick(static_cast<int>(shown_.size())));
    if (a == b) return;
    std::swap(shown_[a], shown_[b]);
    note(fmt::format("service: roots reordered: {}", fmt::join(shown_, " ")));
  } else if (roll < 50 && !projects_shown && !dropped_folders_.contains("projects")) {
    // A drive the user was just given, with what its members put there before.
    for (int i = 1 + pick(3); i > 0; --i) {
      const std::string path =
          (chance(50) ? "" : std::string("/") + kFolderNames[pick(std::size(kFolderNames))]) + "/" +
          kFileNames[pick(std::size(kFileNames))];
      if (taken(service_items("t3"), path)) continue;
      const std::string content = new_content('s');
      expect_service_put("t3", path, content);
      drive.put_file("t3", path, content);
    }
    shown_.push_back("t3");
    note("service: drive Projects added");
  } else if (roll < 65 && projects_shown) {
    // Once the user loses a drive, nothing here changes it any more.
    note("service: drive Projects dropped");
    expect_drive_dropped("Projects");
    std::erase(shown_, "t3");
  } else {
    // The owners change what they share: the file shared to view only, or a file in the folder shared to
    // edit.
    const std::string path = chance(50) ? std::string("/memo.txt")
                                        : std::string("/Designs/") + kFileNames[pick(std::size(kFileNames))];
    if (path != "/memo.txt" && !drive.id_at("t4", path) && taken(service_items("t4"), path)) return;
    const std::string content = new_content('s');
    expect_service_put("t4", path, content);
    note(fmt::format("service: put t4:{} ({})", path, content.substr(0, content.find('|'))));
    drive.put_file("t4", path, content);
    return;
  }
  drive.set_roots(roots_reply());
}

void World::local_fault_act() {
  using Op = drive::testing::MemoryDriveHost::Op;
  if (chance(35)) {
    host_->clear_failures();
    note("local faults off");
    return;
  }
  // Reads, writes of placeholders, listings and renames fail, on one item or everywhere, until cleared:
  // for long enough, an item's retries run out.
  constexpr Op kOps[] = {Op::Read,   Op::ListDir, Op::Rename, Op::CreatePlaceholder, Op::UpdatePlaceholder,
                         Op::Convert};
  const Op op = kOps[pick(std::size(kOps))];
  std::string rel;
  if (chance(70)) {
    auto items = local_items(true, true);
    if (!items.empty()) rel = items[pick(static_cast<int>(items.size()))].rel;
  }
  constexpr const char* kNames[] = {"reads",   "listings",   "renames", "placeholder creations",
                                    "updates", "conversions"};
  note(fmt::format(
      "local {} fail {}",
      kNames[static_cast<int>(std::find(std::begin(kOps), std::end(kOps), op) - std::begin(kOps))],
      rel.empty() ? std::string("everywhere") : "on " + rel));
  host_->fail(op, rel);
}

void World::fault_act() {
  if (service_->faults().any() || chance(25)) {
    service_->set_faults({});
    note("faults off");
    return;
  }
  Faults f;
  auto rate = [&] { return chance(50) ? 0.0 : 0.1 + pick(40) / 100.0; };
  f.offline = rate();
  f.server_error = rate();
  f.unauthorized = chance(70) ? 0.0 : rate();
  f.malformed = chance(60) ? 0.0 : rate();
  f.reply_lost = chance(60) ? 0.0 : rate();
  f.transfer_failed = rate();
  f.expired_urls = chance(70) ? 0.0 : rate();
  f.short_body = chance(70) ? 0.0 : rate();
  if (!f.any()) f.offline = 1.0;
  faults_until_ms_ = base::now_ms() + 10'000 + pick(300'000);
  note(fmt::format(
      "faults on until +{} ms: offline {} 5xx {} 401 {} malformed {} lost replies {} transfers {} "
      "expired urls {}",
      faults_until_ms_ - base::now_ms(), f.offline, f.server_error, f.unauthorized, f.malformed, f.reply_lost,
      f.transfer_failed, f.expired_urls));
  service_->set_faults(f);
}

}  // namespace quorvel::drive_sim
