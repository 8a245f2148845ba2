/*
 * Keeps sync-root registrations and connections in one locked Roots record, and answers the path
 * questions the rest of the cloud-files code asks. Shell and filter registrations both go through
 * check_new_root, which refuses a missing folder or one nested with another root. root_of and
 * connection_of map any item to its registered folder and to the connection on it, comparing
 * through name_key so letter case does not matter. disconnect also ends the fetches still waiting
 * on that connection, through the fetch state kept for fetch.cpp. resolve turns a path spelled in
 * any letter case into the spelling on disk, and open_elsewhere tells whether anyone holds a file
 * open.
 */
#include "platform/emulated/cloud_files/emulated_cloud_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "base/encoding.hpp"
#include "platform/emulated/cloud_files/name_index.hpp"
#include "platform/emulated/cloud_files/placeholder_state.hpp"
#include "platform/emulated/names.hpp"

namespace quorvel::platform::emulated {

namespace {

namespace fs = std::filesystem;

// Every failure switch this class answers to, handed to failures_ at construction; the operations
// here check their own name first, so a switched-on failure returns before any state is touched.
const std::vector<std::string> kOperations = {"cloud_files.is_supported",
                                              "cloud_files.shell_register",
                                              "cloud_files.shell_unregister",
                                              "cloud_files.shell_sync_roots",
                                              "cloud_files.register",
                                              "cloud_files.unregister",
                                              "cloud_files.connect",
                                              "cloud_files.disconnect",
                                              "cloud_files.create_placeholder",
                                              "cloud_files.open",
                                              "cloud_files.convert",
                                              "cloud_files.update",
                                              "cloud_files.hydrate",
                                              "cloud_files.dehydrate",
                                              "cloud_files.set_pin_state",
                                              "cloud_files.transfer_data",
                                              "cloud_files.user_sid"};

// The path's text as lexically_normal() writes it. A plain absolute path (no empty part, no "." or "..", no
// separator at its end) is its own normal form, and most paths asked about are: they skip the rewrite.
std::string normal_text(const fs::path& path) {
  // For example "/a/b/c" comes back as it is, while "/a/./b", "/a//b" and "/a/b/" go through
  // lexically_normal().
  const std::string& text = path.native();
  // True when `dots` occurs as a whole part, with a separator before it and a separator or the
  // text's end after it: "/a/.hidden" and "/a/x.txt" match neither "." nor "..". Called only once
  // `plain` holds, so the text starts with '/' and every found position is past index 0.
  const auto dot_part = [&](std::string_view dots) {
    for (std::size_t at = text.find(dots); at != std::string::npos; at = text.find(dots, at + 1)) {
      const std::size_t end = at + dots.size();
      if (text[at - 1] == '/' && (end == text.size() || text[end] == '/')) return true;
    }
    return false;
  };
  const bool plain = text.size() > 1 && text.front() == '/' && text.back() != '/' &&
                     text.find("//") == std::string::npos;
  if (plain && !dot_part(".") && !dot_part("..")) return text;
  return path.lexically_normal().string();
}

// Whether one folder is the other or lies inside it.
bool nested(const fs::path& a, const fs::path& b) {
  // True when each part of `outer` equals, by name_key, the part of `inner` at the same place; an
  // empty part of `outer`, left by a closing separator, ends the comparison. Checking both ways
  // round makes "/r" and "/r/sub" nested in either order, and a folder nested with itself.
  auto inside = [](const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end() && !o->empty(); ++o, ++i) {
      if (i == inner.end()) return false;
      if (name_key(o->string()) != name_key(i->string())) return false;
    }
    return true;
  };
  return inside(a.lexically_normal(), b.lexically_normal()) ||
         inside(b.lexically_normal(), a.lexically_normal());
}

// A lease taken for a moment shows whether anyone holds the file open; the breaker of a lease gets no
// signal that could end the process, because the lease is released at once and SIGIO is ignored.
bool lease_finds_open(const fs::path& item) {
  // SIGIO's default action ends the process, so it is set to ignored, once per process, and only
  // while no handler of another kind is installed.
  static std::once_flag ignore_sigio;
  std::call_once(ignore_sigio, [] {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGIO, SIG_IGN);
  });
  // O_NONBLOCK keeps the open from waiting on someone else's lease. A file that cannot be opened
  // counts as not open.
  int fd = ::open(item.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool busy = false;
  // Linux refuses a write lease with EAGAIN while any other descriptor has the file open; other
  // refusals, such as not owning the file, are not taken as a sign of use.
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0)
    busy = errno == EAGAIN || errno == EBUSY;
  else
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  return busy;
}

}  // namespace

EmulatedCloudFiles::EmulatedCloudFiles(std::function<std::expected<fs::path, PlatformError>()> probe_folder)
    : probe_folder_(std::move(probe_folder)), failures_(kOperations) {}

EmulatedCloudFiles::~EmulatedCloudFiles() = default;

// The file system counts as supported only when a scratch file in the probe folder takes a user.*
// attribute and stays sparse once grown to 1 MiB without writes, that is, fewer than 2048 blocks
// of 512 bytes are allocated.
bool EmulatedCloudFiles::is_supported() {
  if (failures_.check("cloud_files.is_supported")) return false;
  auto folder = probe_folder_();
  if (!folder) return false;
  std::error_code ignored;
  fs::create_directories(*folder, ignored);
  // The name need only differ from another process's probe: the system's random source is read directly,
  // since the crypto library's generator costs its own start-up on the way to the event loop.
  std::random_device random;
  // Twelve hex digits from two draws. O_EXCL below refuses a name that is already taken instead of
  // sharing that file.
  fs::path probe = *folder / fmt::format(".quorvel-probe-{:08x}{:04x}", random(), random() & 0xffff);
  int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool attributes = ::fsetxattr(fd, "user.quorvel.probe", "1", 1, 0) == 0;
  constexpr off_t kSize = 1 << 20;
  struct stat st {};
  bool sparse = ::ftruncate(fd, kSize) == 0 && ::fstat(fd, &st) == 0 && st.st_blocks * 512 < kSize;
  ::close(fd);
  ::unlink(probe.c_str());
  return attributes && sparse;
}

std::expected<void, PlatformError> EmulatedCloudFiles::check_new_root(const Roots& roots,
                                                                      const fs::path& folder,
                                                                      std::string_view same_id) const {
  // The folder must exist and be a directory. A shell registration may overlap its own earlier
  // entry (same_id), and a filter registration the folder registered under its own name, so
  // registering the same root again is not refused here; register_sync_root decides duplicates.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(PlatformError{PlatformErrorCode::not_found, "no such folder", 0x80070003});
  for (const auto& [id, info] : roots.shell)
    if (id != same_id && nested(info.path, folder))
      return std::unexpected(cf_error(CfRefusal::invalid_request, "inside or around another sync root"));
  for (const auto& [path, registration] : roots.filter)
    if (name_key(path.string()) != name_key(folder.string()) && nested(path, folder))
      return std::unexpected(cf_error(CfRefusal::invalid_request, "inside or around another sync root"));
  return {};
}

std::expected<void, PlatformError> EmulatedCloudFiles::shell_register(const ShellSyncRootInfo& info) {
  if (auto failure = failures_.check("cloud_files.shell_register", info.id)) return std::unexpected(*failure);
  auto roots = roots_.lock();
  if (auto checked = check_new_root(*roots, info.path, info.id); !checked) return checked;
  // The same id overwrites the earlier entry.
  roots->shell[info.id] = info;
  return {};
}

std::expected<void, PlatformError> EmulatedCloudFiles::shell_unregister(std::string_view id) {
  if (auto failure = failures_.check("cloud_files.shell_unregister", id)) return std::unexpected(*failure);
  auto roots = roots_.lock();
  if (roots->shell.erase(std::string(id)) == 0)
    return std::unexpected(PlatformError{PlatformErrorCode::not_found, "no such sync root", 0x80070490});
  return {};
}

std::expected<std::vector<std::string>, PlatformError> EmulatedCloudFiles::shell_sync_roots() {
  if (auto failure = failures_.check("cloud_files.shell_sync_roots")) return std::unexpected(*failure);
  std::vector<std::string> ids;
  // Ids come in the map's key order.
  for (const auto& [id, info] : roots_.lock()->shell) ids.push_back(id);
  return ids;
}

std::expected<void, PlatformError> EmulatedCloudFiles::register_sync_root(
    const fs::path& folder, const CfSyncRootRegistration& registration) {
  if (auto failure = failures_.check("cloud_files.register", folder.string()))
    return std::unexpected(*failure);
  auto roots = roots_.lock();
  if (auto checked = check_new_root(*roots, folder, {}); !checked) return checked;
  // Filter entries match by name_key, so "/Sync" and "/sync" are one root. Without
  // registration.update a second registration is already_exists; with it, the entry is replaced
  // and keeps its first spelling as key.
  for (auto& [path, existing] : roots->filter) {
    if (name_key(path.string()) != name_key(folder.string())) continue;
    if (!registration.update) return std::unexpected(cf_error(CfRefusal::already_exists));
    existing = registration;
    return {};
  }
  roots->filter[folder] = registration;
  return {};
}

std::expected<void, PlatformError> EmulatedCloudFiles::unregister_sync_root(const fs::path& folder) {
  if (auto failure = failures_.check("cloud_files.unregister", folder.string()))
    return std::unexpected(*failure);
  auto roots = roots_.lock();
  // Matched by name_key as in registration; a folder never registered is not_under_sync_root.
  for (auto it = roots->filter.begin(); it != roots->filter.end(); ++it) {
    if (name_key(it->first.string()) != name_key(folder.string())) continue;
    roots->filter.erase(it);
    return {};
  }
  return std::unexpected(cf_error(CfRefusal::not_under_sync_root));
}

std::optional<fs::path> EmulatedCloudFiles::root_of(const fs::path& item) const {
  // Both sides go through normal_text and name_key, so "/A/b/../B/x" and "/a/b/x" compare the
  // same.
  const auto inner = name_key(normal_text(item));
  auto roots = roots_.lock();
  auto holds = [&](const fs::path& folder) {
    auto key = name_key(normal_text(folder));
    // Example: root "/a/b" holds "/a/b" and "/a/b/c" but not "/a/bc", where the character after
    // the prefix is 'c', not '/'. Shell registrations are searched before filter ones, and the
    // first holding root is returned.
    return inner == key || (inner.size() > key.size() && inner.starts_with(key) && inner[key.size()] == u'/');
  };
  for (const auto& [id, info] : roots->shell)
    if (holds(info.path)) return info.path;
  for (const auto& [path, registration] : roots->filter)
    if (holds(path)) return path;
  return std::nullopt;
}

std::expected<CfConnectionKey, PlatformError> EmulatedCloudFiles::connect(const fs::path& folder,
                                                                          CfCallbacks callbacks) {
  if (auto failure = failures_.check("cloud_files.connect", folder.string()))
    return std::unexpected(*failure);
  // Only a registered folder itself can be connected, not a folder inside one, and at most one
  // connection per folder. root_of takes roots_ by itself, before this method's own lock.
  auto root = root_of(folder);
  if (!root || name_key(root->string()) != name_key(folder.string()))
    return std::unexpected(cf_error(CfRefusal::not_under_sync_root));
  auto roots = roots_.lock();
  for (const auto& [key, connection] : roots->connections)
    if (name_key(connection.folder.string()) == name_key(folder.string()))
      return std::unexpected(cf_error(CfRefusal::already_connected));
  // Keys count up from next_key and are not reused while this object lives.
  CfConnectionKey key = roots->next_key++;
  // The registered spelling of the root is stored, not the caller's.
  roots->connections[key] = Connection{*root, std::move(callbacks)};
  return key;
}

std::expected<void, PlatformError> EmulatedCloudFiles::disconnect(CfConnectionKey key) {
  if (auto failure = failures_.check("cloud_files.disconnect")) return std::unexpected(*failure);
  CfCallbacks dropped;  // released outside the lock
  {
    auto roots = roots_.lock();
    auto it = roots->connections.find(key);
    if (it == roots->connections.end())
      return std::unexpected(cf_error(CfRefusal::invalid_request, "unknown key"));
    dropped = std::move(it->second.callbacks);
    roots->connections.erase(it);
  }
  {
    // With the connection gone, every fetch still waiting on it is marked disconnected and woken,
    // so fetch_range returns provider_not_running instead of waiting out its time-out. Fetches
    // already ended keep their reason.
    std::lock_guard lock(fetch_mutex_);
    for (auto& [request, fetch] : fetches_)
      if (fetch.connection == key && fetch.ended == FetchEnd::none) fetch.ended = FetchEnd::disconnected;
  }
  fetch_changed_.notify_all();
  return {};
}

std::optional<std::pair<CfConnectionKey, CfCallbacks>> EmulatedCloudFiles::connection_of(
    const fs::path& item) const {
  // The connection whose folder is the item's root, with a copy of its callbacks so they can be
  // called after roots_ is released. nullopt when the item is under no root or its root has no
  // connection.
  auto root = root_of(item);
  if (!root) return std::nullopt;
  auto roots = roots_.lock();
  for (const auto& [key, connection] : roots->connections)
    if (name_key(connection.folder.string()) == name_key(root->string()))
      return std::make_pair(key, connection.callbacks);
  return std::nullopt;
}

// True for any item under a connected root, not only for the root folder.
bool EmulatedCloudFiles::is_connected(const fs::path& folder) const {
  return connection_of(folder).has_value();
}

// A copy taken under the lock.
std::map<std::string, ShellSyncRootInfo> EmulatedCloudFiles::shell_registrations() const {
  return roots_.lock()->shell;
}

std::map<fs::path, CfSyncRootRegistration> EmulatedCloudFiles::filter_registrations() const {
  return roots_.lock()->filter;
}

// Each part is spelled as on disk: the longest prefix that exists as given is kept, and each later
// part is looked up without regard to letter case through folder_name_index(). Once a part matches
// nothing, it and every part after it are appended as given. A path that exists as given comes
// back unchanged, rebuilt from its parts when it is not plain.
fs::path EmulatedCloudFiles::resolve(const fs::path& path) {
  const auto present = [](const fs::path& at) {
    std::error_code error;
    return fs::exists(fs::symlink_status(at, error));
  };
  // A path found as it is spelled was found through every folder above it too, so the lookup starts after
  // the longest prefix the disk has as given: most paths cost one stat instead of one per part.
  std::size_t spelled = 0;
  fs::path out;
  const std::string& text = path.native();
  if (text.size() > 1 && text.front() == '/' && text.back() != '/' && text.find("//") == std::string::npos) {
    // A plain absolute path is its parts put together again: its prefixes are its own text up to each
    // separator, and the path found as spelled is the one given.
    std::vector<std::size_t> ends;
    for (std::size_t at = text.find('/', 1); at != std::string::npos; at = text.find('/', at + 1))
      ends.push_back(at);
    ends.push_back(text.size());
    spelled = ends.size();
    while (spelled > 0 && !present(text.substr(0, ends[spelled - 1]))) --spelled;
    if (spelled == ends.size()) return path;
    // `spelled` counts the leading parts found as given; `out` starts from them, or from the root
    // when there are none.
    out = spelled == 0 ? path.root_path() : fs::path(text.substr(0, ends[spelled - 1]));
  } else {
    // The path as given, a part at a time: prefixes[i] ends with the i-th part.
    std::vector<fs::path> prefixes;
    out = path.root_path();
    for (const auto& part : path.relative_path()) prefixes.push_back(out /= part);
    spelled = prefixes.size();
    while (spelled > 0 && !present(prefixes[spelled - 1])) --spelled;
    if (spelled == prefixes.size()) return out;
    out = spelled == 0 ? path.root_path() : prefixes[spelled - 1];
  }
  bool matching = true;
  std::size_t at = 0;
  // Example: "/Home/u/Docs/a.txt" with "/Home/u" on disk and "docs" inside it. Here spelled is 2;
  // "Docs" skips the exact check and the index gives "docs"; "a.txt" is tried first as spelled,
  // then through the index.
  for (const auto& part : path.relative_path()) {
    if (at++ < spelled) continue;
    // The part right after the spelled prefix is known not to be there as given.
    if (matching && at > spelled + 1 && present(out / part)) {
      out /= part;
      continue;
    }
    if (matching) {
      // Of several names differing only in case, the first the index gives is taken.
      auto found = folder_name_index().matches(out, part.native());
      if (!found.empty()) {
        out /= found.front();
        continue;
      }
      // No folder on disk lies under `out` from here on, so the remaining parts are appended
      // without lookups.
      matching = false;
    }
    out /= part;
  }
  return out;
}

std::optional<std::string> EmulatedCloudFiles::user_sid() {
  if (failures_.check("cloud_files.user_sid")) return std::nullopt;
  // Built from the real user id.
  return fmt::format("S-1-22-1-{}", ::getuid());
}

bool EmulatedCloudFiles::open_elsewhere(const fs::path& item, uint64_t inode) {
  // Handles opened through user_open count first, matched by inode. Otherwise only a regular file
  // is probed with a lease; a missing item or a folder counts as not open.
  for (const auto& [handle, open] : *user_handles_.lock())
    if (open.inode == inode) return true;
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return lease_finds_open(item);
}

}  // namespace quorvel::platform::emulated
