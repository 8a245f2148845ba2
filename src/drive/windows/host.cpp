#include "src/drive/windows/host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/unsynced.hpp"

namespace quorvel::drive {

namespace fs = std::filesystem;

namespace {

bool safe_segment(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != ".." &&
         segment.find_first_of(std::string_view("\\\0", 2)) == std::string_view::npos;
}

HostResult fail(std::string_view rel, std::string_view what) {
  return std::unexpected(fmt::format("{}: {}", rel, what));
}

HostResult fail_errno(std::string_view rel, int error) {
  return fail(rel, std::strerror(error));
}

HostResult fail_platform(std::string_view rel, const platform::PlatformError& error) {
  return fail(rel, platform::describe(error));
}

// An absolute path with no empty part and no separator at its end: its parts put together again are its text.
bool plain_absolute(std::string_view path) {
  return path.size() > 1 && path.front() == '/' && path.back() != '/' &&
         path.find("//") == std::string_view::npos;
}

HostResult refused(std::string_view rel) {
  return fail(rel, "refused: not a path inside the Drive folder");
}

int64_t mtime_ms_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

platform::CfMetadata placeholder_metadata(const PlaceholderRecord& record) {
  platform::CfMetadata metadata;
  metadata.time_ms = record.mtime_ms < 1 ? base::now_ms() : record.mtime_ms;
  metadata.directory = record.is_dir;
  metadata.read_only = !record.is_dir && record.read_only;
  metadata.size = record.is_dir || record.size < 1 ? 0 : record.size;
  return metadata;
}

platform::CfPlaceholderCreate placeholder_entry(std::string name, const PlaceholderRecord& record) {
  platform::CfPlaceholderCreate entry;
  entry.name = std::move(name);
  entry.metadata = placeholder_metadata(record);
  entry.identity = drive_identity(record.table_id, record.node_id);
  entry.mark_in_sync = true;
  entry.disable_on_demand_population = record.is_dir;
  return entry;
}

}  // namespace

std::optional<fs::path> drive_local_path(const fs::path& folder, std::string_view rel) {
  fs::path out = folder;
  if (rel.empty()) return out;
  for (std::size_t start = 0;;) {
    std::size_t end = rel.find('/', start);
    std::string_view segment =
        rel.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!safe_segment(segment)) return std::nullopt;
    out /= std::string(segment);
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::optional<std::string> drive_relative_path(const fs::path& folder, const fs::path& full_path) {
  std::string_view base = folder.native();
  while (base.size() > 1 && base.ends_with('/')) base.remove_suffix(1);
  const std::string& full = full_path.native();
  if (base.empty() || full.size() <= base.size() + 1 || !base::starts_with_ascii_ci(full, base) ||
      full[base.size()] != '/')
    return std::nullopt;
  std::string rest = full.substr(base.size() + 1);
  if (!drive_local_path(folder, rest)) return std::nullopt;
  return rest;
}

platform::CfPinState drive_acting_pin(platform::CloudFiles& cloud_files, const fs::path& folder,
                                      const fs::path& item, platform::CfPinState own) {
  fs::path at = item;
  while (own == platform::CfPinState::inherit) {
    at = at.parent_path();
    if (!drive_relative_path(folder, at)) return platform::CfPinState::unspecified;
    auto info = cloud_files.placeholder_info(at);
    if (!info) return platform::CfPinState::unspecified;
    own = info->pin;
  }
  return own;
}

std::expected<void, std::string> drive_convert_to_placeholder(platform::CloudFiles& cloud_files,
                                                              const fs::path& item,
                                                              std::optional<std::string_view> identity) {
  auto handle = cloud_files.open(item, platform::CfOpenFlags{.exclusive = false, .write_access = true});
  if (!handle) return std::unexpected(platform::describe(handle.error()));
  std::expected<void, platform::PlatformError> done;
  if (cloud_files.placeholder_info(item)) {
    platform::CfUpdate update;
    if (identity && !identity->empty()) update.identity = std::string(*identity);
    update.mark_in_sync = true;
    done = (*handle)->update(update);
  } else {
    done = (*handle)->convert_to_placeholder(identity.value_or(std::string_view()), true);
  }
  if (!done) return std::unexpected(platform::describe(done.error()));
  return {};
}

DriveMoveNoReplace drive_move_no_replace(platform::CloudFiles& cloud_files) {
  return [&cloud_files](const fs::path& from, const fs::path& to) -> std::expected<bool, std::string> {
    auto moved = cloud_files.move_item(from, to);
    if (moved) return true;
    if (platform::cf_refusal_of(moved.error()) == platform::CfRefusal::already_exists) return false;
    return std::unexpected(platform::describe(moved.error()));
  };
}

WindowsDriveHost::WindowsDriveHost(platform::CloudFiles& cloud_files, fs::path folder,
                                   std::optional<fs::path> unsynced_folder, DriveThreadSpawn spawn)
    : cloud_files_(cloud_files),
      folder_(std::move(folder)),
      unsynced_folder_(std::move(unsynced_folder)),
      hydrator_(DriveHydrator::create(cloud_files, std::move(spawn))) {}

WindowsDriveHost::~WindowsDriveHost() {
  hydrator_->stop();
}

std::optional<fs::path> WindowsDriveHost::found(std::string_view rel) {
  auto path = drive_local_path(folder_, rel);
  if (!path || rel.empty()) return path;
  return cloud_files_.resolve(*path);
}

bool WindowsDriveHost::through_link(const fs::path& resolved) const {
  // A folder inside replaced by a link would lead every operation below it out of the Drive folder; the
  // item itself may be a link, which the operations act on without following.
  const auto is_link = [](const char* at) {
    struct stat st {};
    return ::lstat(at, &st) == 0 && S_ISLNK(st.st_mode);
  };
  const std::string& base = folder_.native();
  const std::string& text = resolved.native();
  if (plain_absolute(base) && plain_absolute(text) && text.size() > base.size() + 1 && text.starts_with(base) &&
      text[base.size()] == '/') {
    // Plain paths: the folders on the way are the text up to each separator past the Drive folder's.
    std::string walked;
    for (std::size_t at = text.find('/', base.size() + 1); at != std::string::npos;
         at = text.find('/', at + 1)) {
      walked.assign(text, 0, at);
      if (is_link(walked.c_str())) return true;
    }
    return false;
  }
  fs::path walked = folder_;
  for (auto part = std::next(resolved.begin(), std::distance(folder_.begin(), folder_.end()));
       std::next(part) != resolved.end(); ++part) {
    walked /= *part;
    if (is_link(walked.c_str())) return true;
  }
  return false;
}

std::optional<fs::path> WindowsDriveHost::local(std::string_view rel) {
  auto path = found(rel);
  if (!path || rel.empty() || !through_link(*path)) return path;
  return std::nullopt;
}

fs::path WindowsDriveHost::abs_path(std::string_view rel) {
  // A refused path answers the empty path, which every file operation fails on.
  return local(rel).value_or(fs::path());
}

std::optional<LocalMeta> WindowsDriveHost::stat(std::string_view rel) {
  auto path = found(rel);
  if (!path) return std::nullopt;
  struct stat st {};
  // An item that is not there is not found either way, so the folders on its way are looked at only for one
  // that is: most of the items a first population asks for are not there yet.
  if (::lstat(path->c_str(), &st) != 0) return std::nullopt;
  if (!rel.empty() && through_link(*path)) return std::nullopt;
  LocalMeta meta;
  meta.is_dir = S_ISDIR(st.st_mode);
  meta.size = meta.is_dir ? 0 : static_cast<int64_t>(st.st_size);
  meta.mtime_ms = mtime_ms_of(st);
  meta.name = path->filename().string();
  if (auto info = cloud_files_.placeholder_info(*path)) {
    meta.is_placeholder = true;
    meta.in_sync = info->in_sync;
    meta.data_here = meta.is_dir || info->hydrated;
    if (!info->identity.empty()) meta.identity = base::utf8_lossy(info->identity);
  }
  return meta;
}

HostListing WindowsDriveHost::list_dir(std::string_view rel) {
  auto path = local(rel);
  if (!path) return std::unexpected(refused(rel).error());
  // Opened without following a link, so a link where a folder was lists nothing of what it points at.
  int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fail_errno(rel, errno == ELOOP ? ENOTDIR : errno).error());
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int error = errno;
    ::close(fd);
    return std::unexpected(fail_errno(rel, error).error());
  }
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (!entry) {
      error = errno;
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // A listing cut short would read as items gone.
  if (error != 0) return std::unexpected(fail_errno(rel, error).error());
  return names;
}

HostResult WindowsDriveHost::create_folder(std::string_view rel) {
  auto path = local(rel);
  if (!path || rel.empty()) return refused(rel);
  note_missing_parents(rel);
  drive_note_own_change(*this, rel);
  struct stat st {};
  if (::lstat(path->c_str(), &st) == 0) return fail(rel, "already exists");
  std::error_code error;
  fs::create_directories(*path, error);
  if (error) return fail(rel, error.message());
  if (auto converted = drive_convert_to_placeholder(cloud_files_, *path, std::nullopt); !converted)
    log::info(kWindowsLogTarget, "drive: {} stays a plain folder: {}", rel, converted.error());
  return {};
}

HostResult WindowsDriveHost::create_placeholder(std::string_view rel, const PlaceholderRecord& record) {
  auto path = local(rel);
  if (!path || rel.empty()) return refused(rel);
  drive_note_own_change(*this, rel);
  if (auto made = cloud_files_.create_placeholder(path->parent_path(),
                                                  placeholder_entry(path->filename().native(), record));
      !made)
    return fail_platform(rel, made.error());
  return {};
}

std::vector<HostResult> WindowsDriveHost::create_placeholders(std::string_view folder,
                                                              std::span<const NewPlaceholder> items) {
  std::vector<HostResult> results(items.size());
  // The folder is found once for the whole batch; each name must be one plain segment inside it.
  auto parent = local(folder);
  std::vector<platform::CfPlaceholderCreate> entries;
  std::vector<std::size_t> sent;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string rel = drive_path_join(folder, items[i].name);
    if (!parent || !safe_segment(items[i].name) || items[i].name.find('/') != std::string::npos) {
      results[i] = refused(rel);
      continue;
    }
    drive_note_own_change(*this, rel);
    entries.push_back(placeholder_entry(items[i].name, items[i].record));
    sent.push_back(i);
  }
  if (entries.empty()) return results;
  auto made = cloud_files_.create_placeholders(*parent, entries);
  for (std::size_t j = 0; j < sent.size(); ++j) {
    const std::string rel = drive_path_join(folder, items[sent[j]].name);
    if (j >= made.size())
      results[sent[j]] = fail(rel, "no answer");
    else if (!made[j])
      results[sent[j]] = fail_platform(rel, made[j].error());
  }
  return results;
}

HostResult WindowsDriveHost::update_placeholder(std::string_view rel, const PlaceholderRecord& record,
                                                bool drop_data) {
  auto path = local(rel);
  if (!path || rel.empty()) return refused(rel);
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno != ENOENT) return fail_errno(rel, errno);
    // Gone meanwhile (the user deleted it): the service still has it, so the folder shows it again.
    return create_placeholder(rel, record);
  }
  drive_note_own_change(*this, rel);
  const bool is_dir = S_ISDIR(st.st_mode);
  if (is_dir != record.is_dir) return fail(rel, "a file and a folder");
  auto info = cloud_files_.placeholder_info(*path);
  if (!info) return fail(rel, "not a placeholder");
  // A file that inherits a pinned folder's state is kept on this device as much as a pinned one.
  const bool pinned =
      drive_acting_pin(cloud_files_, folder_, *path, info->pin) == platform::CfPinState::pinned;
  const bool repin = drop_data && pinned;

  auto handle = cloud_files_.open(*path, platform::CfOpenFlags{.exclusive = true, .write_access = true});
  if (!handle) return fail_platform(rel, handle.error());
  // The caller saw the file in sync before; a write may have come in since, and only under the exclusive
  // handle is the answer final. Edits not yet uploaded are never thrown away.
  if (drop_data && !is_dir) {
    auto now = cloud_files_.placeholder_info(*path);
    if (!now || !now->in_sync) return fail(rel, "changed here since: its data stays");
  }
  // A pinned file refuses to give up its data; it is unpinned for the update and given its own state back
  // after it.
  if (repin) {
    if (auto unpinned = cloud_files_.set_pin_state(*path, platform::CfPinState::unspecified, false);
        !unpinned)
      return fail_platform(rel, unpinned.error());
  }
  platform::CfUpdate update;
  update.metadata = placeholder_metadata(record);
  update.identity = drive_identity(record.table_id, record.node_id);
  update.mark_in_sync = true;
  update.dehydrate = drop_data && !is_dir;
  auto updated = (*handle)->update(update);
  handle->reset();
  if (repin) {
    (void)cloud_files_.set_pin_state(*path, info->pin, false);
    // The file is kept on this device: its new content follows at once.
    if (updated && !is_dir) hydrator_->start(*path);
  }
  if (!updated) return fail_platform(rel, updated.error());
  return {};
}

HostResult WindowsDriveHost::convert_to_placeholder(std::string_view rel, const PlaceholderRecord& record) {
  auto path = local(rel);
  if (!path || rel.empty()) return refused(rel);
  drive_note_own_change(*this, rel);
  if (auto converted =
          drive_convert_to_placeholder(cloud_files_, *path, drive_identity(record.table_id, record.node_id));
      !converted)
    return fail(rel, converted.error());
  return {};
}

HostResult WindowsDriveHost::rename(std::string_view from, std::string_view to) {
  auto from_path = local(from);
  if (!from_path || from.empty()) return refused(from);
  auto to_unresolved = drive_local_path(folder_, to);
  if (!to_unresolved || to.empty()) return refused(to);
  note_missing_parents(to);
  own_changes_.note_moved(from, to);
  struct stat st {};
  if (::lstat(from_path->c_str(), &st) != 0) return fail_errno(from, errno);
  // The target keeps the letter case asked for; only its folders are found without case.
  fs::path parent = cloud_files_.resolve(to_unresolved->parent_path());
  fs::path to_path = parent / to_unresolved->filename();
  if (to_path == *from_path) return {};
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return fail(to, error.message());
  // Another item by that name in any letter case is never replaced; the item's own name in another case is.
  fs::path taken = cloud_files_.resolve(to_path);
  if (taken != *from_path && ::lstat(taken.c_str(), &st) == 0) return fail(to, "already exists");
  if (auto moved = cloud_files_.move_item(*from_path, to_path); !moved)
    return fail_platform(to, moved.error());
  return {};
}

HostResult WindowsDriveHost::remove(std::string_view rel) {
  auto path = local(rel);
  if (!path || rel.empty()) return refused(rel);
  own_changes_.note_gone(rel);
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail_errno(rel, errno);
  }
  // One item at a time: a folder goes only once empty, so nothing below it is ever taken unseen.
  if (S_ISDIR(st.st_mode)) {
    if (::unlinkat(AT_FDCWD, path->c_str(), AT_REMOVEDIR) != 0) {
      if (errno == ENOENT) return {};
      return fail_errno(rel, errno == EEXIST ? ENOTEMPTY : errno);
    }
    return {};
  }
  if (auto deleted = cloud_files_.delete_item(*path); !deleted) return fail_platform(rel, deleted.error());
  return {};
}

std::expected<fs::path, std::string> WindowsDriveHost::move_out(std::string_view rel) {
  auto path = local(rel);
  if (!path || rel.empty()) return std::unexpected(refused(rel).error());
  own_changes_.note_gone(rel);
  if (!unsynced_folder_) return std::unexpected(std::string("no home folder"));
  // Kept under the names as they stand on disk, whatever letter case the engine asked with.
  auto moved = drive_keep_unsynced_file(*path, *unsynced_folder_,
                                        drive_relative_path(folder_, *path).value_or(std::string(rel)),
                                        drive_move_no_replace(cloud_files_));
  if (!moved) return std::unexpected(fmt::format("{}: {}", rel, moved.error()));
  return *moved;
}

void WindowsDriveHost::note_missing_parents(std::string_view rel) {
  for (std::size_t end = rel.rfind('/'); end != std::string_view::npos && end > 0;
       end = rel.rfind('/', end - 1)) {
    std::string_view parent = rel.substr(0, end);
    auto path = local(parent);
    struct stat st {};
    if (!path || ::lstat(path->c_str(), &st) == 0) return;
    drive_note_own_change(*this, parent);
  }
}

void drive_note_own_change(WindowsDriveHost& host, std::string_view rel) {
  host.own_changes().note(rel);
}

bool drive_is_own_echo(WindowsDriveHost& host, const LocalEvent& event) {
  return host.own_changes().is_echo(event);
}

}  // namespace quorvel::drive
