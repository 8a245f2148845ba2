// What a run expects to find at the end: every content written here or on the service that no later act
// replaced or removed, with the place each side last gave it, and every content removed on one side.
//
// Contents are unique, so a change is found by its bytes wherever it went. Its right place is where the
// user last put it or where the service last put it: when both sides moved it before they met, either may
// win. Once both sides hold it at one of those places, that place is the only right one until the next act.

#include <fmt/format.h>

#include "drive_sim/world.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/engine/safesave.hpp"

namespace quorvel::drive_sim {

std::string folded(std::string_view rel) {
  std::string out(rel);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {

// Where a path at or below `from` is once `from` is renamed to `to`.
std::string moved_path(const std::string& path, const std::string& from, const std::string& to) {
  return path.size() == from.size() ? to : to + path.substr(from.size());
}

std::string folder_of_table(const std::string& table_id) {
  for (const auto& d : World::drives())
    if (d.table_id == table_id) return d.folder;
  return table_id;
}

}  // namespace

std::string place_of(const std::string& table_id, const std::string& path) {
  return folder_of_table(table_id) + path;
}

void World::observe() {
  std::map<std::string, std::vector<std::string>> service_places;  // content -> folded places
  for (const auto& d : shown_drives())
    for (const ServiceItem& item : service_items(d.table_id)) {
      if (item.is_dir) continue;
      auto content = service_->drive().content(d.table_id, item.node_id);
      if (!content) continue;
      const std::string id = drive::drive_identity(d.table_id, item.node_id);
      versions_[fmt::format("{}:{}", id, item.version)] = *content;
      holder_[*content] = id;
      service_places[*content].push_back(folded(place_of(d.table_id, item.path)));
    }
  std::set<std::string> service_folders;
  for (const auto& d : shown_drives())
    for (const ServiceItem& item : service_items(d.table_id))
      if (item.is_dir) service_folders.insert(folded(place_of(d.table_id, item.path)));
  for (Change& change : folders_)
    for (std::string name : {change.local_name, change.service_name})
      if (!name.empty() && service_folders.contains(folded(name)))
        if (auto item = host_->item(name); item && item->is_dir && item->is_placeholder) {
          change.local_name = change.service_name = std::move(name);
          break;
        }
  // A change both sides hold in sync at one of its right places, and nowhere else, is settled there.
  std::map<std::string, std::vector<drive::testing::MemoryItem>> here;
  for (auto& item : host_->items())
    if (!item.is_dir)
      if (auto content = local_content(item)) here[*content].push_back(std::move(item));
  for (const auto& [content, items] : here) {
    const auto& item = items.front();
    auto change = live_.find(content);
    auto there = service_places.find(content);
    if (items.size() != 1 || !item.is_placeholder || !item.in_sync || change == live_.end() ||
        there == service_places.end() || there->second.size() != 1 ||
        there->second.front() != folded(item.rel))
      continue;
    // Not where a new file landed apart from its own folder, in one the service made again at the folder's
    // old path while the folder here is still the moved one: the engine moves it on into its own folder.
    if (const std::string folder = item.rel.substr(0, item.rel.rfind('/'));
        folder.find('/') != std::string::npos)
      if (auto here = host_->item(folder); here && here->identity)
        if (auto id = drive::drive_split_identity(*here->identity))
          if (auto there = service_->drive().id_at(id->first, folder.substr(folder.find('/')));
              there && *there != id->second)
            continue;
    if (right_place(change->second, item.rel))
      change->second.local_name = change->second.service_name = item.rel;
  }
}

std::string World::service_place_for(const std::string& rel) {
  // The nearest folder above that the service holds: where the service has it now, which a move not yet
  // applied here makes another place.
  for (std::size_t slash = rel.rfind('/'); slash != std::string::npos && slash > 0;
       slash = rel.rfind('/', slash - 1)) {
    auto folder = host_->item(rel.substr(0, slash));
    if (!folder || !folder->identity) continue;
    const std::string place = service_place_of(folder->identity);
    if (!place.empty()) return place + rel.substr(slash);
  }
  return {};
}

void World::renamed(Change& change, char by, const std::string& from, const std::string& place) {
  // Where the two sides agreed, the other side has no name of its own to keep: the rename is the only right
  // place. Where both moved it before they met, either may win; so does a rename from where the side that
  // renames still had it (or a conflict copy of that), after the other side moved it to the place they had
  // agreed on since.
  const bool agreed = !change.service_name.empty() && !change.local_name.empty() &&
                      folded(change.local_name) == folded(change.service_name) &&
                      folded(without_conflict_tags(change.local_name)) == folded(without_conflict_tags(from));
  for (const std::string* name : {&change.local_name, &change.service_name})
    if (!name->empty()) change.former.insert(folded(*name));
  if (by == 'w' || agreed) change.local_name = place;
  if (by == 's' || agreed) change.service_name = place;
}

std::string World::service_place_of(const std::optional<std::string>& identity) {
  auto id = identity ? drive::drive_split_identity(*identity) : std::nullopt;
  auto record = id ? service_->drive().record(id->first, id->second) : std::nullopt;
  if (!record) return {};
  const std::string path = record->value("path", std::string());
  if (service_->drive().id_at(id->first, path) != id->second) return {};
  return place_of(id->first, path);
}

void World::expect_local_write(const std::string& rel, const std::string& content) {
  // What the file held is replaced; the user saw it, so it is no loss when it goes.
  std::string service_name = service_place_for(rel);
  std::optional<std::string> identity;
  if (auto item = host_->item(rel)) {
    identity = item->identity;
    if (auto old = local_content(*item)) {
      // A file a save put in place, not yet marked by this computer, carries no item: what it held was
      // already a new version of one, and so is this.
      if (auto before = live_.find(*old); !identity && before != live_.end()) identity = before->second.item;
      live_.erase(*old);
      replaced_.insert(*old);
    }
  } else if (auto removal = recently_removed_.find(folded(rel));
             removal != recently_removed_.end() &&
             base::now_ms() - removal->second.at_ms <= drive::kSafeSaveWindowMs) {
    // A file put where one was removed a moment ago is taken for an editor's save: it continues the removed
    // file's item, however its notice reaches the engine (the removal settles no sooner than the window).
    identity = removal->second.item;
  }
  // An edit of a file the service moved, before the move is applied here, is a new version of the moved
  // item: it may follow the item to the service's place, as an edit made before the move would.
  if (std::string moved = service_place_of(identity); !moved.empty()) service_name = moved;
  Change& change = live_[content] =
      Change{.by = 'w', .local_name = rel, .service_name = service_name, .item = identity};
  // A new version of an item the service moved into a folder removed here: the engine keeps the item out of
  // the folder's trash, though not where it was moved, and the edit goes with it.
  if (auto id = identity ? drive::drive_split_identity(*identity) : std::nullopt)
    if (auto record = service_->drive().record(id->first, id->second))
      if (in_folder_removed_here(id->first, record->value("path", std::string()))) change.anywhere = true;
  // A new file that went up into a folder the service made again at its folder's old path (the folder moved
  // on the service meanwhile) follows its own folder there: an edit of it may end where that folder is.
  if (std::string in_folder = service_place_for(rel);
      !in_folder.empty() && folded(in_folder) != folded(service_name))
    change.followed.insert(folded(in_folder));
  follow_folders_above(change, rel);
}

void World::follow_folders_above(Change& change, const std::string& rel) {
  // A folder above the service's place, renamed here with its move not gone up yet, takes it along.
  if (folded(change.service_name) != folded(rel))
    for (const auto& d : drives())
      if (folded(change.service_name).starts_with(folded(d.folder) + "/"))
        folders_here_above(d.table_id, change.service_name.substr(d.folder.size()),
                           [&](const std::string& here, const std::string& there, const std::string& rest) {
                             if (folded(here) != folded(there)) change.followed.insert(folded(here + rest));
                             return true;
                           });
  // A folder the service moved and then removed, neither applied here yet: the move may come here before the
  // removal, which keeps the write in the folder's copy, at the place the move gave it.
  if (change.service_name.empty())
    for (std::size_t slash = rel.rfind('/'); slash != std::string::npos && slash > 0;
         slash = rel.rfind('/', slash - 1)) {
      auto folder = host_->item(rel.substr(0, slash));
      if (!folder || !folder->identity) continue;
      auto id = drive::drive_split_identity(*folder->identity);
      if (auto record = id ? service_->drive().record(id->first, id->second) : std::nullopt)
        change.followed.insert(
            folded(place_of(id->first, record->value("path", std::string())) + rel.substr(slash)));
      // A folder the service removed, where an upload from here into it made it again on the service
      // before this computer heard of the removal: the engine takes the folder here for the one made again,
      // and a move the service made of that one since takes the write along. A file here below the folder
      // that went up into it tells where the service has the folder now.
      if (service_place_of(folder->identity).empty()) {
        const std::string key = folded(folder->rel);
        for (const auto& item : host_->items()) {
          if (item.is_dir || !item.identity || !drive::drive_path_within(folded(item.rel), key)) continue;
          const std::string there = service_place_of(item.identity);
          const std::string tail = folded(item.rel.substr(folder->rel.size()));
          if (there.size() > tail.size() && folded(there).ends_with(tail))
            change.followed.insert(folded(there.substr(0, there.size() - tail.size()) + rel.substr(slash)));
        }
      }
      break;
    }
}

void World::keep_unseen_anywhere(const drive::testing::MemoryItem& folder) {
  // What the service holds in a folder that leaves its drive here (removed, or moved to another drive) and
  // no item of this folder held when it left was never seen by the user: the engine moves it out of the
  // folder before the trash, to a place of its choosing, and it must be kept there. So for a folder inside
  // it that the service holds elsewhere (moved in here, the move not gone up yet): it leaves with it.
  std::set<std::string> held;
  std::vector<std::pair<std::string, std::string>> folders_there;  // table, service path
  for (const auto& item : host_->items()) {
    if (!item.identity || !drive::drive_path_within(folded(item.rel), folded(folder.rel))) continue;
    held.insert(*item.identity);
    if (!item.is_dir) continue;
    auto id = drive::drive_split_identity(*item.identity);
    if (auto record = id ? service_->drive().record(id->first, id->second) : std::nullopt)
      folders_there.emplace_back(id->first, record->value("path", std::string()));
  }
  // A folder the service moved in, shown here elsewhere still, leaves with what the user has in it here,
  // changes not sent yet included.
  std::set<std::string> shown_elsewhere;
  for (const auto& [table, path] : folders_there)
    for (const ServiceItem& item : service_items(table)) {
      if (!drive::drive_path_within(item.path, path)) continue;
      const std::string id = drive::drive_identity(table, item.node_id);
      if (held.contains(id)) continue;
      if (item.is_dir) shown_elsewhere.insert(id);
      if (auto content = service_->drive().content(table, item.node_id))
        if (auto change = live_.find(*content); change != live_.end()) change->second.anywhere = true;
    }
  for (const auto& shown : host_->items()) {
    if (!shown.is_dir || !shown.identity || !shown_elsewhere.contains(*shown.identity)) continue;
    for (const auto& item : host_->items())
      if (!item.is_dir && drive::drive_path_within(folded(item.rel), folded(shown.rel)))
        if (auto content = local_content(item))
          if (auto change = live_.find(*content); change != live_.end()) change->second.anywhere = true;
  }
}

void World::keep_unsent_in_place() {
  // The rebuilt records know nothing of a folder's move on the service that was not applied here: the relist
  // shows the folder at its new place, and a change the user has not sent yet, still where the user had it
  // when the service moved the folder, stays there and goes up from there.
  for (const auto& item : host_->items()) {
    if (item.is_dir || (item.is_placeholder && item.in_sync)) continue;
    auto content = local_content(item);
    if (!content) continue;
    if (auto change = live_.find(*content);
        change != live_.end() && change->second.before_service_move.contains(folded(item.rel)))
      change->second.followed.insert(folded(item.rel));
  }
}

void World::expect_local_folder(const std::string& rel) {
  // As a file made there would: a folder above it moved on one side and not yet on the other takes it along.
  Change folder{.by = 'w', .local_name = rel, .service_name = service_place_for(rel)};
  follow_folders_above(folder, rel);
  folders_.push_back(std::move(folder));
}

bool World::in_folder_removed_here(const std::string& table_id, const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    if (auto folder = service_->drive().id_at(table_id, path.substr(0, slash)))
      if (deleted_here_.contains(drive::drive_identity(table_id, *folder))) return true;
  return false;
}

void World::folders_here_above(
    const std::string& table_id, const std::string& path,
    const std::function<bool(const std::string&, const std::string&, const std::string&)>& visit) {
  const std::vector<drive::testing::MemoryItem> items = host_->items();
  for (std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    auto folder = service_->drive().id_at(table_id, path.substr(0, slash));
    if (!folder) continue;
    const std::string identity = drive::drive_identity(table_id, *folder);
    auto shown = std::ranges::find_if(items, [&](const drive::testing::MemoryItem& item) {
      return item.is_dir && item.identity == identity;
    });
    if (shown == items.end()) continue;
    if (!visit(shown->rel, place_of(table_id, path.substr(0, slash)), path.substr(slash))) return;
  }
}

std::string World::renamed_place_here(const std::string& table_id, const std::string& path) {
  // The nearest folder above that is here tells: folders the service made below it are not here yet.
  std::string out;
  folders_here_above(table_id, path,
                     [&](const std::string& here, const std::string& there, const std::string& rest) {
                       if (folded(here) != folded(there)) out = here + rest;
                       return false;
                     });
  return out;
}

void World::expect_service_folder(const std::string& table_id, const std::string& path) {
  // Made in a folder removed here: kept somewhere, or trashed with it.
  if (in_folder_removed_here(table_id, path)) return;
  // Made in a folder renamed here whose move has not gone up yet, or below one: the move takes it along.
  folders_.push_back(Change{
      .by = 's', .local_name = renamed_place_here(table_id, path), .service_name = place_of(table_id, path)});
}

void World::forget_folders(const std::string& from) {
  // A folder has no content to follow it by: one renamed or removed on either side, or below one, is no
  // longer expected anywhere. A folder the engine set aside under a conflict name is still the one expected
  // (found as a copy of its name): renamed or removed, that copy or a folder in it is expected no longer.
  const std::string key = folded(from);
  const std::string bare = folded(without_conflict_tags(from));
  std::erase_if(folders_, [&](const Change& folder) {
    for (const std::string* name : {&folder.local_name, &folder.service_name})
      if (!name->empty() &&
          (drive::drive_path_within(folded(*name), key) ||
           (bare != key && drive::drive_path_within(folded(without_conflict_tags(*name)), bare))))
        return true;
    return false;
  });
}

std::set<std::string> World::held_outside(const std::string& folder) {
  std::set<std::string> inside, outside;
  for (const auto& item : host_->items())
    if (!item.is_dir)
      if (auto content = local_content(item))
        (drive::drive_path_within(folded(item.rel), folded(folder)) ? inside : outside).insert(*content);
  std::erase_if(outside, [&](const std::string& content) { return inside.contains(content); });
  return outside;
}

void World::move_names(const std::string& from, const std::string& to, bool service_names,
                       const std::set<std::string>& stay) {
  // A folder's rename on one side goes to the other as a move: whatever either side holds in it follows.
  const std::string key = folded(from);
  for (auto& [content, change] : live_)
    if (!stay.contains(content))
      for (std::string* name : {&change.local_name, &change.service_name})
        if (!name->empty() && (service_names || name != &change.service_name) &&
            drive::drive_path_within(folded(*name), key)) {
          change.former.insert(folded(*name));
          *name = moved_path(*name, from, to);
        }
}

void World::expect_local_rename(const std::string& from, const std::string& to) {
  // A move to another drive goes up as a copy there and a trash of what it leaves.
  const bool across = folded(from.substr(0, from.find('/'))) != folded(to.substr(0, to.find('/')));
  // A move into a folder the service moved before this computer heard of it goes into that folder where the
  // service has it: the feed's report of the folder's move brings it here there.
  std::string there = service_place_for(to);
  if (folded(there) == folded(to)) there.clear();
  auto follow = [&](Change& change, const std::string& place) {
    if (!there.empty()) change.followed.insert(folded(there + place.substr(to.size())));
  };
  // A place a change may rightly end at because a folder above it moves on one side before the other
  // side meets that move: a rename below that folder, within the folder both names share, moves it there
  // the same way, wherever the folder ends.
  auto carry_followed = [&](Change& change, const std::string& rel, const std::string& place) {
    if (across) return;
    const std::string old_key = folded(rel), new_key = folded(place);
    std::size_t common = 0;
    for (std::size_t slash = old_key.find('/'); slash != std::string::npos; slash = old_key.find('/', slash + 1))
      if (new_key.compare(0, slash + 1, old_key, 0, slash + 1) == 0) common = slash;
    if (common == 0) return;
    const std::string old_tail = old_key.substr(common), new_tail = new_key.substr(common);
    for (const std::string& at : std::set<std::string>(change.followed))
      if (at.size() > old_tail.size() && at.ends_with(old_tail))
        change.followed.insert(at.substr(0, at.size() - old_tail.size()) + new_tail);
  };
  if (auto item = host_->item(from); item && item->is_dir) {
    forget_folders(item->rel);
    // A folder the service made at this folder's place after it trashed or moved this one is another
    // folder: the rename here is no move of it, and what the service holds in it stays where it is.
    // So is the service's folder at the place of one made here, or moved here from another drive, that has
    // not gone up yet.
    bool another_there = false;
    const auto id = item->identity ? drive::drive_split_identity(*item->identity) : std::nullopt;
    for (const auto& d : drives())
      if (folded(item->rel).starts_with(folded(d.folder) + "/"))
        if (auto there = service_->drive().id_at(d.table_id, item->rel.substr(d.folder.size())))
          another_there = !id || id->first != d.table_id || *there != id->second;
    // A move into a folder the service has since put inside this one cannot go up: the service refuses a
    // folder inside itself, and the folder goes back to the service's place with what it holds.
    if (const std::string folder_there = service_place_of(item->identity);
        !across && !there.empty() && !folder_there.empty() &&
        drive::drive_path_within(folded(there), folded(folder_there)))
      for (auto& [content, change] : live_)
        if (!change.local_name.empty() && drive::drive_path_within(folded(change.local_name), folded(item->rel)))
          change.followed.insert(folded(moved_path(change.local_name, item->rel, folder_there)));
    move_names(item->rel, to, !another_there);
    if (item->identity && !across) renamed_here_[*item->identity] = folded(to);
    if (across) keep_unseen_anywhere(*item);
    // What the service holds in the folder, at the folder's place there, goes with it: the rename goes up
    // as a move of the folder's item, wherever the service has put that item since.
    if (const std::string folder_there = service_place_of(item->identity); !folder_there.empty())
      for (auto& [content, change] : live_)
        if (!change.service_name.empty() &&
            drive::drive_path_within(folded(change.service_name), folded(folder_there))) {
          const std::string place = moved_path(change.service_name, folder_there, to);
          if (there.empty())
            change.followed.insert(folded(place));
          else
            follow(change, place);
        }
  }
  const std::string key = folded(from);
  // Across drives the move is a copy there and a trash of the folder's item: a file the service moved out
  // of the folder before this computer heard of it is not in that trash. It stays at the service's place
  // and its copy goes where the user moved it: one content in two items, each free to go its own way.
  std::set<std::string> forked;
  if (auto folder = host_->item(from); across && folder && folder->is_dir)
    if (const std::string folder_there = service_place_of(folder->identity); !folder_there.empty())
      for (const auto& item : host_->items()) {
        if (item.is_dir || !drive::drive_path_within(folded(item.rel), key)) continue;
        const std::string now = service_place_of(item.identity);
        if (now.empty() || drive::drive_path_within(folded(now), folded(folder_there))) continue;
        if (auto content = local_content(item)) forked.insert(*content);
      }
  // A newer version another file here already shows (the engine set the renamed one aside and placed the
  // item's version anew) stays with that file.
  std::set<std::string> held_here;
  std::set<std::string> shown_here;  // the items the files and folders here show
  for (const auto& item : host_->items()) {
    if (item.identity) shown_here.insert(*item.identity);
    if (!drive::drive_path_within(folded(item.rel), key))
      if (auto content = local_content(item)) held_here.insert(*content);
  }
  // The service's items now, to tell a file the service trashed from one it still holds.
  std::set<std::string> on_service;
  for (const auto& d : shown_drives())
    for (const ServiceItem& item : service_items(d.table_id))
      on_service.insert(drive::drive_identity(d.table_id, item.node_id));
  for (const auto& item : host_->items()) {
    if (!drive::drive_path_within(folded(item.rel), key)) continue;
    const std::string place = moved_path(item.rel, from, to);
    // A newer version on the service, not yet here, is the same item's: it moves with it, or, across drives,
    // goes to the service's trash with what the move leaves.
    if (across && item.identity) deleted_here_.insert(*item.identity);
    if (item.identity)
      if (auto id = drive::drive_split_identity(*item.identity))
        if (auto newest = service_->drive().content(id->first, id->second))
          if (auto change = live_.find(*newest);
              change != live_.end() && *newest != local_content(item) && !held_here.contains(*newest)) {
            if (across) {
              live_.erase(change);
            } else {
              renamed(change->second, 'w', item.rel, place);
              carry_followed(change->second, item.rel, place);
              follow(change->second, place);
            }
          }
    auto content = local_content(item);
    if (!content) continue;
    // A file whose upload made its item on the service, the answer lost, shows no item here: the engine
    // does not know that item, and a move to another drive takes only the file's own bytes along. A newer
    // version the service put on that item since is not here to go with it: the move does not touch the
    // item, which stays where the service has it, and that version comes here there.
    if (across && !item.identity)
      if (auto made = holder_.find(*content); made != holder_.end() && !shown_here.contains(made->second))
        if (auto id = drive::drive_split_identity(made->second))
          if (auto newest = service_->drive().content(id->first, id->second))
            if (auto change = live_.find(*newest);
                change != live_.end() && *newest != *content && !held_here.contains(*newest))
              if (const std::string there = service_place_of(made->second); !there.empty())
                change->second.local_name = change->second.service_name = there;
    // Within its drive, the feed's report of that item, once read, has the engine move it to where the user
    // took the file: a newer version the service put on it since goes along, as for an item shown here.
    if (!across && !item.identity)
      if (auto made = holder_.find(*content); made != holder_.end() && !shown_here.contains(made->second))
        if (auto id = drive::drive_split_identity(made->second))
          if (auto newest = service_->drive().content(id->first, id->second))
            if (auto change = live_.find(*newest);
                change != live_.end() && *newest != *content && !held_here.contains(*newest)) {
              renamed(change->second, 'w', item.rel, place);
              carry_followed(change->second, item.rel, place);
              follow(change->second, place);
            }
    // A file in a renamed folder, untouched here, whose item the service trashed: the folder's rename is no
    // change of the file. The trash, which takes its in-sync placeholder when it arrives, or the file may
    // win, as for a file the service trashed and the user moved since. So for a file none of whose data is
    // here, renamed itself or in a renamed folder, in sync or not (an earlier rename, not gone up yet, left
    // it out of sync): what it held is in the service's trash alone, and nothing of it can go up.
    const bool trashed_there = item.is_placeholder && item.identity && !on_service.contains(*item.identity) &&
                               (!item.bytes || (folded(item.rel) != key && item.in_sync));
    // A renamed file is a change of its own, even when its content is not.
    if (!trashed_there && !replaced_.contains(*content) && !removed_.contains(*content))
      live_.try_emplace(*content, Change{.by = 'w', .local_name = {}, .service_name = {}});
    if (auto change = live_.find(*content); change != live_.end()) {
      renamed(change->second, 'w', item.rel, place);
      carry_followed(change->second, item.rel, place);
      follow(change->second, place);
    }
    // Trashed on the service but moved here since: either may win.
    if (auto removal = removed_.find(*content); removal != removed_.end() && removal->second.by == 's')
      removed_.erase(removal);
  }
  for (const std::string& content : forked)
    if (auto change = live_.find(content); change != live_.end()) change->second.anywhere = true;
}

void World::expect_local_remove(const std::string& rel) {
  forget_folders(rel);
  std::map<std::string, std::string> on_service;  // content -> folded place
  for (const auto& d : shown_drives())
    for (const ServiceItem& item : service_items(d.table_id))
      if (!item.is_dir)
        if (auto content = service_->drive().content(d.table_id, item.node_id))
          on_service[*content] = folded(place_of(d.table_id, item.path));
  const std::string key = folded(rel);
  if (auto folder = host_->item(rel); folder && folder->is_dir) keep_unseen_anywhere(*folder);
  if (auto folder = host_->item(rel); folder && folder->is_dir && folder->identity)
    if (auto id = drive::drive_split_identity(*folder->identity))
      if (auto record = service_->drive().record(id->first, id->second))
        for (const ServiceItem& item : service_items(id->first))
          if (drive::drive_path_within(item.path, record->value("path", std::string())))
            deleted_here_.insert(drive::drive_identity(id->first, item.node_id));
  // Copies elsewhere stay: the user removed one of them.
  std::set<std::string> kept;
  for (const auto& item : host_->items())
    if (!drive::drive_path_within(folded(item.rel), key))
      if (auto content = local_content(item)) kept.insert(*content);
  if (auto file = host_->item(rel); file && !file->is_dir) {
    std::optional<std::string> item = file->identity;
    // A file a save put in place, not yet marked by this computer, is a new version of the item it replaced.
    if (auto content = local_content(*file); !item && content)
      if (auto change = live_.find(*content); change != live_.end()) item = change->second.item;
    if (item) recently_removed_[key] = RecentRemoval{.item = *item, .at_ms = base::now_ms()};
  }
  for (const auto& item : host_->items()) {
    if (!drive::drive_path_within(folded(item.rel), key)) continue;
    // A removal here goes up as a trash of the item, whatever version the service holds by then: a newer
    // one nobody here saw goes to the service's trash with it, where it can be restored.
    if (item.identity) {
      deleted_here_.insert(*item.identity);
      if (auto id = drive::drive_split_identity(*item.identity))
        if (auto newest = service_->drive().content(id->first, id->second)) live_.erase(*newest);
    }
    auto content = local_content(item);
    if (!content || kept.contains(*content)) continue;
    live_.erase(*content);
    // Moved on the service, and not yet here: either may win.
    auto there = on_service.find(*content);
    if (there != on_service.end() && there->second != folded(item.rel)) continue;
    removed_[*content] = Removal{.by = 'w', .at = item.rel};
  }
}

void World::expect_service_put(const std::string& table_id, const std::string& path,
                               const std::string& content) {
  // The version it replaces was seen by whoever wrote this one.
  auto id = service_->drive().id_at(table_id, path);
  std::optional<Change> before;
  if (id)
    if (auto old = service_->drive().content(table_id, *id)) {
      // A content the service holds twice (a copy the engine made of it) has its places from one of them:
      // not necessarily this item's.
      int holders = 0;
      for (const auto& d : shown_drives())
        for (const ServiceItem& item : service_items(d.table_id))
          if (!item.is_dir && service_->drive().content(d.table_id, item.node_id) == old) ++holders;
      if (auto change = live_.find(*old); change != live_.end() && holders < 2) before = change->second;
      live_.erase(*old);
      replaced_.insert(*old);
    }
  const bool in_removed_folder = in_folder_removed_here(table_id, path);
  // Removed here, and its trash may not have gone up yet: it takes this version along.
  if (id && (in_removed_folder || deleted_here_.contains(drive::drive_identity(table_id, *id)))) return;
  Change& change = live_[content] =
      Change{.by = 's', .local_name = {}, .service_name = place_of(table_id, path)};
  // A new file in a folder removed here must be kept, though not where it was put.
  change.anywhere = in_removed_folder;
  // A new version keeps the places of the one it replaces; of an item renamed here, where the rename has not
  // gone up yet, it is the renamed item's.
  if (before) {
    change.local_name = before->local_name;
    change.service_name = before->service_name;
    change.former = before->former;
    change.followed = before->followed;
    // A new version of a file the engine was free to keep anywhere is right wherever the engine put it.
    change.anywhere = change.anywhere || before->anywhere;
  } else if (id) {
    for (const auto& item : host_->items())
      if (item.identity == drive::drive_identity(table_id, *id)) change.local_name = item.rel;
  }
  // Put in a folder renamed here whose move has not gone up yet: the move may take it along, a new version
  // of an item the folder holds as well as a new file.
  if (std::string followed = renamed_place_here(table_id, path); !followed.empty())
    change.followed.insert(folded(followed));
}

void World::expect_service_move(const std::string& table_id, const std::string& node_id,
                                const std::string& to) {
  auto record = service_->drive().record(table_id, node_id);
  if (!record) return;
  const std::string from = record->value("path", std::string());
  if (record->value("nodeType", std::string()) == "FOLDER") {
    forget_folders(place_of(table_id, from));
    // While the records are rebuilt, the relist shows the moved folder at its new place, and what the user
    // changed in it here, without a row at that place, stays where the user put it and goes up from there.
    // A new file not on the service yet goes up into its folder by the folder's path, which may still be
    // the old one: the service makes the folder again there, and the file stays in it.
    const bool rebuilding = relisting();
    std::set<std::string> on_service;
    for (const auto& d : shown_drives())
      for (const ServiceItem& item : service_items(d.table_id))
        if (auto content = service_->drive().content(d.table_id, item.node_id)) on_service.insert(*content);
    // The folder here may stand elsewhere still, where an earlier move of the service has not reached.
    std::set<std::string> here = {folded(place_of(table_id, from))};
    for (const auto& item : host_->items())
      if (item.is_dir && item.identity == drive::drive_identity(table_id, node_id))
        here.insert(folded(item.rel));
    for (auto& [content, change] : live_)
      if (change.by == 'w' && !change.local_name.empty() &&
          std::ranges::any_of(here, [&](const std::string& folder) {
            return drive::drive_path_within(folded(change.local_name), folder);
          })) {
        change.before_service_move.insert(folded(change.local_name));
        if (rebuilding || (!change.item && !on_service.contains(content)))
          change.followed.insert(folded(change.local_name));
      }
    move_names(place_of(table_id, from), place_of(table_id, to));
  }
  const bool into_removed = in_folder_removed_here(table_id, to);
  const std::string followed_here = renamed_place_here(table_id, to);
  std::map<std::string, std::string> moved;  // identity -> its new place
  // A content the service holds twice (a copy the engine made of it) moves with one of them only.
  std::map<std::string, int> copies;
  for (const auto& d : shown_drives())
    for (const ServiceItem& item : service_items(d.table_id))
      if (!item.is_dir)
        if (auto content = service_->drive().content(d.table_id, item.node_id)) ++copies[*content];
  for (const ServiceItem& item : service_items(table_id)) {
    if (item.is_dir || !drive::drive_path_within(item.path, from)) continue;
    const std::string place = place_of(table_id, moved_path(item.path, from, to));
    const std::string id = drive::drive_identity(table_id, item.node_id);
    moved[id] = place;
    auto content = service_->drive().content(table_id, item.node_id);
    if (!content) continue;
    // Deleted here but moved on the service since: either may win.
    if (auto removal = removed_.find(*content); removal != removed_.end() && removal->second.by == 'w')
      removed_.erase(removal);
    if (deleted_here_.contains(id)) continue;
    if (!replaced_.contains(*content) && !removed_.contains(*content))
      live_.try_emplace(*content, Change{.by = 's', .local_name = {}, .service_name = {}});
    if (auto change = live_.find(*content); change != live_.end()) {
      if (copies[*content] > 1)
        change->second.copies.insert(folded(place));
      else
        renamed(change->second, 's', place_of(table_id, item.path), place);
      // Moved into a folder renamed here whose move has not gone up yet: that move may take it along.
      if (!followed_here.empty())
        change->second.followed.insert(
            folded(followed_here + moved_path(item.path, from, to).substr(to.size())));
      // Moved into a folder removed here, as a new file put there: kept, though not where it was moved.
      if (into_removed) change->second.anywhere = true;
    }
  }
  // An edit here of a moved item may follow it, and so may whatever the user put in a moved folder, where the
  // folder here stands at a place the service gave it before (a move of the service not applied here yet).
  // A folder the user renamed here, the rename not gone up yet, is the user's move of the same item: either
  // may win, and what the user holds in it keeps the place the rename gave it.
  const std::string identity = drive::drive_identity(table_id, node_id);
  std::optional<std::string> folder_here;
  auto renamed_here = renamed_here_.find(identity);
  if (renamed_here != renamed_here_.end() && renamed_here->second == folded(place_of(table_id, from)))
    renamed_here = renamed_here_.erase(renamed_here);
  // A folder here that the user moved to another drive goes up there as a copy: it is not the item's any
  // more.
  for (const auto& item : host_->items())
    if (item.is_dir && item.identity == identity &&
        drive::drive_path_within(folded(item.rel), folded(folder_of_table(table_id)))) {
      folder_here = folded(item.rel);
      if (*folder_here != folded(place_of(table_id, from)) &&
          (renamed_here == renamed_here_.end() || renamed_here->second != *folder_here))
        // A content here only outside the folder is not in it: its name at the folder's place here came from
        // another folder the service has moved to that place since, which this computer does not show yet.
        move_names(item.rel, place_of(table_id, to), true, held_outside(*folder_here));
    }
  // The engine moves the folder here too: a change whose notice was lost moves unheard.
  if (folder_here)
    for (const std::string& path : std::set<std::string>(unheard_))
      if (drive::drive_path_within(path, *folder_here))
        unheard_.insert(folded(place_of(table_id, to)) + path.substr(folder_here->size()));
  for (const auto& item : host_->items()) {
    if (item.is_dir) continue;
    std::optional<std::string> place;
    // A file whose item the service holds elsewhere (moved out of the folder before) is not the folder's. So
    // is one in a folder below it that the service holds elsewhere (moved out of the folder before, that move
    // not applied here yet): the file goes up into that folder, wherever the service has it.
    const auto in_moved_folder = [&] {
      const std::string in_folder = service_place_for(item.rel);
      return in_folder.empty() ||
             drive::drive_path_within(folded(in_folder), folded(place_of(table_id, from)));
    };
    if (auto by_id = item.identity ? moved.find(*item.identity) : moved.end(); by_id != moved.end())
      place = by_id->second;
    else if (folder_here && drive::drive_path_within(folded(item.rel), *folder_here) &&
             service_place_of(item.identity).empty() && in_moved_folder())
      place = place_of(table_id, to) + item.rel.substr(folder_here->size());
    if (!place) continue;
    if (auto content = local_content(item))
      if (auto change = live_.find(*content); change != live_.end() && change->second.by == 'w')
        change->second.service_name = *place;
  }
  // A content written over a file here, by a save that replaced the file or before this computer marked the
  // write, is a new version of that file's item whatever the file now carries: it follows the item too, and
  // so may a folder renamed here that the item moved into.
  const std::string to_place = place_of(table_id, to);
  for (auto& [content, change] : live_)
    if (change.by == 'w' && change.item)
      if (auto by_id = moved.find(*change.item); by_id != moved.end()) {
        change.service_name = by_id->second;
        if (into_removed) change.anywhere = true;
        if (!followed_here.empty())
          change.followed.insert(folded(followed_here + by_id->second.substr(to_place.size())));
      }
}

void World::expect_service_trash(const std::string& table_id, const std::string& node_id) {
  auto record = service_->drive().record(table_id, node_id);
  if (!record) return;
  const std::string path = record->value("path", std::string());
  const bool folder = record->value("nodeType", std::string()) == "FOLDER";
  const std::string key = folded(place_of(table_id, path));
  if (folder) forget_folders(place_of(table_id, path));
  std::map<std::string, std::string> here;  // content -> folded rel
  // Copies elsewhere stay: the service removed one of them.
  std::set<std::string> kept;
  for (const auto& item : host_->items())
    if (auto content = local_content(item)) {
      here[*content] = folded(item.rel);
      if (!drive::drive_path_within(folded(item.rel), key)) kept.insert(*content);
    }
  for (const auto& d : shown_drives())
    for (const ServiceItem& item : service_items(d.table_id))
      if (!item.is_dir && (d.table_id != table_id || !drive::drive_path_within(item.path, path)))
        if (auto content = service_->drive().content(d.table_id, item.node_id)) kept.insert(*content);
  for (const ServiceItem& item : service_items(table_id)) {
    if (item.is_dir || !drive::drive_path_within(item.path, path)) continue;
    trashed_there_.insert(drive::drive_identity(table_id, item.node_id));
    auto content = service_->drive().content(table_id, item.node_id);
    if (!content) continue;
    live_.erase(*content);
    if (kept.contains(*content)) continue;
    // Moved here and not yet on the service: either may win.
    auto there = here.find(*content);
    if (there != here.end() && there->second != folded(place_of(table_id, item.path))) continue;
    service_->note_trash(table_id, item.node_id);
    removed_[*content] = Removal{.by = 's',
                                 .at = place_of(table_id, item.path),
                                 .item = drive::drive_identity(table_id, item.node_id)};
  }
  // What the user changed in a folder the service removes is kept, in the folder or outside it. A folder the
  // service moved before it removed it, still shown here at its old place (the move not applied here yet,
  // or passed over for the removal that follows it), keeps it there as well.
  if (folder)
    for (auto& [content, change] : live_)
      if (!change.local_name.empty() && drive::drive_path_within(folded(change.local_name), key)) {
        change.may_leave = true;
        const std::string here = renamed_place_here(table_id, path + change.local_name.substr(key.size()));
        if (!here.empty()) change.followed.insert(folded(here));
      }
}

void World::expect_drive_dropped(const std::string& folder) {
  const std::string key = folded(folder);
  dropped_folders_.insert(key);
  std::erase_if(folders_, [&](const Change& change) {
    return drive::drive_path_within(
        folded(change.local_name.empty() ? change.service_name : change.local_name), key);
  });
  for (auto it = live_.begin(); it != live_.end();) {
    Change& change = it->second;
    const bool here = !change.local_name.empty() && drive::drive_path_within(folded(change.local_name), key);
    const bool there =
        !change.service_name.empty() && drive::drive_path_within(folded(change.service_name), key);
    if (!here && !there) {
      ++it;
    } else if (change.by == 'w' && change.service_name.empty()) {
      // Never reached the service: the user's, kept outside the Drive folder.
      change.may_leave = true;
      change.service_expected = false;
      ++it;
    } else {
      it = live_.erase(it);
    }
  }
}

}  // namespace quorvel::drive_sim
