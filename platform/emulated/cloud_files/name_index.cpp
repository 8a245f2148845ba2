/*
 * Caches each folder's entry names grouped by name_key, with a stamp of device, inode,
 * modification and change time taken by stat. matches takes the mutex and calls current, which
 * reuses the cached names while the stamp is unchanged and otherwise rereads the whole folder. A
 * folder that cannot be stat'ed or read is dropped from the cache. added only touches a folder
 * already cached, appending the name and taking a fresh stamp.
 */
#include "platform/emulated/cloud_files/name_index.hpp"

#include <algorithm>

#include "platform/emulated/names.hpp"

namespace quorvel::platform::emulated {

namespace fs = std::filesystem;

namespace {

// Folds seconds and nanoseconds into one count, so 2 s and 5 ns give 2000000005.
int64_t nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<FolderNameIndex::Stamp> FolderNameIndex::stamp_of(const fs::path& folder) {
  struct stat st {};
  // An empty path stands for the working folder, and anything that is not a folder has no stamp.
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// Called only from matches, with mutex_ already held.
FolderNameIndex::Folder* FolderNameIndex::current(const fs::path& folder) {
  auto stamp = stamp_of(folder);
  if (!stamp) {
    folders_.erase(folder.native());
    return nullptr;
  }
  auto found = folders_.find(folder.native());
  // Equal stamps mean nothing has touched the folder since it was last read.
  if (found != folders_.end() && found->second.stamp == *stamp) return &found->second;
  Folder read{*stamp, {}};
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().native();
    read.names[name_key(name)].push_back(std::move(name));
  }
  if (error) {
    folders_.erase(folder.native());
    return nullptr;
  }
  if (found != folders_.end()) {
    found->second = std::move(read);
    return &found->second;
  }
  // Only a new folder can grow the map, so only this path clears it, dropping every folder at once
  // rather than evicting one.
  if (folders_.size() >= kMaxFolders) folders_.clear();
  return &folders_.emplace(folder.native(), std::move(read)).first->second;
}

std::vector<std::string> FolderNameIndex::matches(const fs::path& folder, std::string_view name) {
  std::lock_guard lock(mutex_);
  Folder* entry = current(folder);
  if (!entry) return {};
  auto found = entry->names.find(name_key(name));
  if (found == entry->names.end()) return {};
  return found->second;
}

void FolderNameIndex::added(const fs::path& folder, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto found = folders_.find(folder.native());
  if (found == folders_.end()) return;
  auto stamp = stamp_of(folder);
  if (!stamp) {
    folders_.erase(found);
    return;
  }
  auto& same_key = found->second.names[name_key(name)];
  if (std::find(same_key.begin(), same_key.end(), name) == same_key.end()) same_key.emplace_back(name);
  // Restamping after the insert keeps the next lookup from rereading a folder that only this name
  // changed.
  found->second.stamp = *stamp;
}

FolderNameIndex& folder_name_index() {
  static FolderNameIndex index;
  return index;
}

}  // namespace quorvel::platform::emulated
