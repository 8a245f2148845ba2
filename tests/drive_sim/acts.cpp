// The acts of a simulated run: the user's, the service's, and the faults.

#include <fmt/format.h>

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

}  // namespace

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

// The folders a new item may go in: each drive's own folder and every folder below it.
std::vector<std::string> world_folders(drive::testing::MemoryDriveHost& host) {
  std::vector<std::string> out;
  for (const auto& d : World::drives()) out.push_back(d.folder);
  for (const auto& item : host.items())
    if (item.is_dir && item.rel.find('/') != std::string::npos &&
        !drive::drive_path_has_ignored_part(item.rel))
      out.push_back(item.rel);
  return out;
}

void World::write_file() {
  std::string rel;
  auto files = local_items(true, false);
  std::erase_if(files, [](const auto& item) { return drive::drive_path_has_ignored_part(item.rel); });
  if (!files.empty() && chance(55)) {
    rel = files[pick(static_cast<int>(files.size()))].rel;
  } else {
    auto folders = world_folders(*host_);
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
  auto files = local_items(true, false);
  std::erase_if(files, [](const auto& item) { return drive::drive_path_has_ignored_part(item.rel); });
  if (files.empty()) return;
  const std::string rel = files[pick(static_cast<int>(files.size()))].rel;
  const std::string folder = parent_of(rel);
  const std::string temp = fmt::format("{}/{:08X}", folder, static_cast<uint32_t>(rng_()));
  if (host_->item(temp)) return;
  std::string content = new_content('w');
  note(fmt::format("save by replace {} through {} ({})", rel, temp, content.substr(0, content.find('|'))));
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
}

void World::read_file() {
  std::vector<drive::testing::MemoryItem> dehydrated;
  for (auto& item : local_items(true, false))
    if (!item.bytes && item.is_placeholder && item.identity && item.size > 0) dehydrated.push_back(item);
  if (dehydrated.empty()) return;
  const auto& item = dehydrated[pick(static_cast<int>(dehydrated.size()))];
  auto id = drive::drive_split_identity(*item.identity);
  auto record = id ? service_->drive().record(id->first, id->second) : std::nullopt;
  auto read = host_->user_read(item.rel);
  // The fetch a read starts runs as its own task: let it reach its next wait before anything else happens.
  runtime_->settle();
  note(fmt::format("read {}: {}", item.rel,
                   !read   ? "failed: " + read.error()
                   : *read ? "at once"
                           : "fetching"));
  if (read && !*read && record)
    reads_.push_back({item.rel, id->first, id->second, record->value("version", int64_t{0}), 0});
}

void World::rename_item() {
  auto items = local_items(true, true);
  std::erase_if(items, [](const auto& item) { return drive::drive_path_has_ignored_part(item.rel); });
  if (items.empty()) return;
  const auto& item = items[pick(static_cast<int>(items.size()))];
  auto folders = world_folders(*host_);
  std::erase_if(folders, [&](const std::string& f) { return f == item.rel || below(f, item.rel); });
  if (folders.empty()) return;
  const std::string folder =
      chance(40) ? parent_of(item.rel) : folders[pick(static_cast<int>(folders.size()))];
  const std::string name =
      item.is_dir ? kFolderNames[pick(std::size(kFolderNames))] : kFileNames[pick(std::size(kFileNames))];
  const std::string to = folder + "/" + name;
  if (host_->item(to) || to == item.rel) return;
  // Moving to another drive uploads what moves, and a file not on this computer is read from the service
  // first, which the in-memory folder cannot do yet.
  if (drive_of(to) != drive_of(item.rel))
    for (const auto& inner : host_->items())
      if (!inner.is_dir && !inner.bytes &&
          (folded(inner.rel) == folded(item.rel) || below(folded(inner.rel), folded(item.rel))))
        return;
  note(fmt::format("rename {} -> {}", item.rel, to));
  expect_local_rename(item.rel, to);
  emit(host_->user_rename(item.rel, to));
}

void World::delete_item() {
  auto items = local_items(true, true);
  std::erase_if(items, [](const auto& item) { return drive::drive_path_has_ignored_part(item.rel); });
  if (items.empty()) return;
  const std::string rel = items[pick(static_cast<int>(items.size()))].rel;
  expect_local_remove(rel);
  note("delete " + rel);
  emit(host_->user_remove(rel));
}

void World::make_folder() {
  auto folders = world_folders(*host_);
  const std::string rel =
      folders[pick(static_cast<int>(folders.size()))] + "/" + kFolderNames[pick(std::size(kFolderNames))];
  if (host_->item(rel)) return;
  note("new folder " + rel);
  expect_local_folder(rel);
  emit(host_->user_make_folder(rel));
}

void World::server_act() {
  const auto& d = drives()[pick(static_cast<int>(drives().size()))];
  fake::Drive& drive = service_->drive();
  auto items = service_items(d.table_id);
  std::vector<ServiceItem> folders, files;
  for (auto& item : items) (item.is_dir ? folders : files).push_back(item);
  const int roll = pick(100);
  if (roll < 40) {
    std::string path;
    if (!files.empty() && chance(60)) {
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
    const ServiceItem& item = items[pick(static_cast<int>(items.size()))];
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
    const ServiceItem& item = items[pick(static_cast<int>(items.size()))];
    note(fmt::format("service: trash {}:{}", d.table_id, item.path));
    expect_service_trash(d.table_id, item.node_id);
    drive.trash(d.table_id, item.node_id);
  }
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
