/*
 * Emulates watching a folder subtree with inotify, which watches a single folder per watch.
 * InotifyWatch adds a watch for every folder under the root and keeps dirs_, which maps each watch
 * descriptor to that folder's path relative to the root. read blocks until events or a cancel
 * arrive, drains the queue, and translate turns raw events into added, removed, modified and
 * renamed changes. As folders appear, move or leave, translate adds, moves or forgets watches to
 * match. An overflow, or changes too large for the caller's buffer, comes back as an overflow
 * result with no changes.
 */
#include "platform/emulated/emulated_fs_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/text.hpp"
#include "platform/emulated/cloud_files/placeholder_state.hpp"

namespace quorvel::platform::emulated {

namespace {

namespace fs = std::filesystem;

// IN_ONLYDIR makes adding a watch fail on anything but a folder, and IN_DONT_FOLLOW keeps a
// symlink from being followed.
constexpr uint32_t kMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr uint32_t kOperationAborted = 995;

// The root is the empty path, so relative paths carry no leading slash: join("", "a") is "a" and
// join("a", "b") is "a/b".
std::string join(const std::string& dir, std::string_view name) {
  return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

// True for the folder itself or anything below it: "a/b" is within "a", but "ab" is not.
bool within(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

struct RawEvent {
  int wd;
  uint32_t mask;
  uint32_t cookie;
  std::string name;
};

class InotifyWatch final : public DirectoryWatch {
 public:
  InotifyWatch(FailureSwitches& failures, fs::path root, int inotify, int wake)
      : failures_(failures), root_(std::move(root)), inotify_(inotify), wake_(wake) {}
  ~InotifyWatch() override {
    ::close(inotify_);
    ::close(wake_);
  }

  // Watches the whole tree without reporting anything, and fails only if the root itself cannot be
  // watched.
  std::expected<void, PlatformError> start() {
    std::vector<FsChange> ignored;
    if (!add_tree("", false, ignored)) return std::unexpected(errno_error("watch", errno));
    return {};
  }

  std::expected<FsChanges, PlatformError> read(std::size_t buffer_bytes) override {
    // Reads run one at a time, since translating changes dirs_.
    std::lock_guard lock(read_mutex_);
    for (;;) {
      // A cancel made before this read started returns at once.
      if (canceled_.load()) return std::unexpected(aborted());
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // Blocks with no timeout until inotify has events or cancel writes to the eventfd.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_error("poll", errno));
      }
      // Checked again after waking, since cancel's write is what woke the poll. The eventfd is
      // never drained, so every later read also returns the aborted error.
      if (canceled_.load()) return std::unexpected(aborted());
      if (auto failure = failures_.check("fs_watch.read")) return std::unexpected(*failure);
      std::vector<RawEvent> events;
      bool overflow = drain(events);
      // A move's two halves may straddle two reads of the queue.
      if (!events.empty() && (events.back().mask & IN_MOVED_FROM)) {
        pollfd more{inotify_, POLLIN, 0};
        // Waits up to 5 ms for the IN_MOVED_TO half, so that translate can pair the two halves.
        if (::poll(&more, 1, 5) > 0) overflow = drain(events) || overflow;
      }
      FsChanges out;
      translate(events, out.changes);
      // Folders made while the queue overflowed were never seen; the system watches its whole subtree, so
      // they are watched from here on.
      if (overflow) {
        std::vector<FsChange> unreported;
        add_tree("", false, unreported);
      }
      std::size_t bytes = 0;
      for (const auto& change : out.changes) bytes += fs_change_record_bytes(change.path);
      // An overflow and a batch larger than buffer_bytes get the same answer: the overflow flag
      // with no changes.
      if (overflow || bytes > buffer_bytes) return FsChanges{true, {}};
      // A batch that yields no changes, such as one holding only IN_IGNORED or events on watched
      // folders themselves, goes back to waiting.
      if (!out.changes.empty()) return out;
    }
  }

  void cancel() override {
    canceled_.store(true);
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  static PlatformError aborted() {
    return PlatformError{PlatformErrorCode::failed, "the read was canceled", kOperationAborted};
  }

  // True when the kernel's queue overflowed.
  bool drain(std::vector<RawEvent>& events) {
    bool overflow = false;
    // The buffer is aligned for inotify_event because events are read in place from it.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd ready{inotify_, POLLIN, 0};
      // The descriptor is non-blocking and polled with a zero timeout, so draining stops as soon
      // as the queue is empty.
      if (::poll(&ready, 1, 0) <= 0) break;
      ssize_t got = ::read(inotify_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->mask & IN_Q_OVERFLOW) overflow = true;
        events.push_back(RawEvent{event->wd, event->mask, event->cookie,
                                  event->len ? std::string(event->name) : std::string()});
        // Each record is the fixed header plus len bytes of NUL-padded name, so the name is taken
        // up to its first NUL.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return overflow;
  }

  // Watches the folder `rel` and everything below it; with `report`, each entry found is added.
  bool add_tree(const std::string& rel, bool report, std::vector<FsChange>& out) {
    fs::path absolute = rel.empty() ? root_ : root_ / rel;
    // inotify returns the same descriptor for a folder it already watches, so a rescan overwrites
    // that entry in dirs_ instead of adding a second one.
    int wd = ::inotify_add_watch(inotify_, absolute.c_str(), kMask);
    if (wd < 0) return false;
    dirs_[wd] = rel;
    std::error_code error;
    for (fs::directory_iterator it(absolute, error), end; !error && it != end; it.increment(error)) {
      std::string child = join(rel, it->path().filename().string());
      if (report) out.push_back({FsChangeAction::added, child});
      std::error_code kind_error;
      // Symlinks to folders are not descended into. A subfolder that cannot be watched is skipped
      // without failing the call.
      if (it->is_directory(kind_error) && !it->is_symlink(kind_error)) add_tree(child, report, out);
    }
    return true;
  }

  // Removes the watches on rel and on every folder below it.
  void forget_tree(const std::string& rel) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (within(it->second, rel)) {
        ::inotify_rm_watch(inotify_, it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  bool watched(const std::string& rel) const {
    return std::any_of(dirs_.begin(), dirs_.end(), [&](const auto& dir) { return dir.second == rel; });
  }

  // Rewrites every path under from: moving "a/b" to "x" turns "a/b/c" into "x/c".
  void move_tree(const std::string& from, const std::string& to) {
    for (auto& [wd, rel] : dirs_)
      if (within(rel, from)) rel = to + rel.substr(from.size());
  }

  void translate(const std::vector<RawEvent>& events, std::vector<FsChange>& out) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      const RawEvent& event = events[i];
      // IN_IGNORED means the kernel dropped that watch, so its entry in dirs_ goes too.
      if (event.mask & IN_IGNORED) {
        dirs_.erase(event.wd);
        continue;
      }
      auto dir = dirs_.find(event.wd);
      // Events on a forgotten descriptor are skipped, and so are events on a watched folder
      // itself, which carry no name.
      if (dir == dirs_.end() || event.name.empty()) continue;
      std::string path = join(dir->second, event.name);
      bool is_dir = (event.mask & IN_ISDIR) != 0;
      if (event.mask & IN_CREATE) {
        out.push_back({FsChangeAction::added, path});
        // A new folder is scanned and its contents reported as added, since entries made before
        // its watch existed raised no events.
        if (is_dir) add_tree(path, true, out);
      } else if (event.mask & IN_DELETE) {
        out.push_back({FsChangeAction::removed, path});
      } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
        out.push_back({FsChangeAction::modified, path});
      } else if (event.mask & IN_MOVED_FROM) {
        const RawEvent* pair = nullptr;
        // Only the very next event with the same cookie counts as the other half of the move.
        if (i + 1 < events.size() && (events[i + 1].mask & IN_MOVED_TO) &&
            events[i + 1].cookie == event.cookie)
          pair = &events[i + 1];
        auto to_dir = pair ? dirs_.find(pair->wd) : dirs_.end();
        // A pair whose destination folder is not in dirs_ is treated as a move out of the tree.
        if (pair && to_dir != dirs_.end()) {
          std::string to = join(to_dir->second, pair->name);
          out.push_back({FsChangeAction::renamed_old_name, path});
          out.push_back({FsChangeAction::renamed_new_name, to});
          if (is_dir) {
            move_tree(path, to);
            // Made and renamed before its creation was read: the watch on the old name never came to be,
            // so the folder is watched now and what it already holds is new to the reader.
            if (!watched(to)) add_tree(to, true, out);
          }
          ++i;
        } else {
          // A move out of the tree, or a half with no partner, is reported as a removal and its
          // watches are dropped.
          out.push_back({FsChangeAction::removed, path});
          if (is_dir) forget_tree(path);
        }
      } else if (event.mask & IN_MOVED_TO) {
        // An item moved in from outside is reported as added, and a folder's contents are scanned
        // and reported as well.
        out.push_back({FsChangeAction::added, path});
        if (is_dir) add_tree(path, true, out);
      }
    }
  }

  FailureSwitches& failures_;
  fs::path root_;
  int inotify_;
  int wake_;
  std::atomic<bool> canceled_{false};
  std::mutex read_mutex_;
  std::map<int, std::string> dirs_;
};

}  // namespace

// Sizes one change record as 12 bytes plus 2 per UTF-16 unit of the path, rounded up to a multiple
// of 4. For "a/b" that is 12 + 6 = 18, which rounds up to 20.
std::size_t fs_change_record_bytes(std::string_view path) {
  std::size_t units = base::utf8_to_utf16(base::utf8_lossy(path)).size();
  return (12 + units * 2 + 3) / 4 * 4;
}

EmulatedFsWatcher::EmulatedFsWatcher() : failures_({"fs_watch.watch_subtree", "fs_watch.read"}) {}

std::expected<std::unique_ptr<DirectoryWatch>, PlatformError> EmulatedFsWatcher::watch_subtree(
    const fs::path& folder) {
  if (auto failure = failures_.check("fs_watch.watch_subtree", folder.string()))
    return std::unexpected(*failure);
  // Non-blocking, so drain never waits on a read.
  int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return std::unexpected(errno_error("inotify", errno));
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // errno is saved because close could change it before it is reported.
    int error = errno;
    ::close(inotify);
    return std::unexpected(errno_error("eventfd", error));
  }
  auto watch = std::make_unique<InotifyWatch>(failures_, folder, inotify, wake);
  // If starting fails, the watch's destructor closes both descriptors.
  if (auto started = watch->start(); !started) return std::unexpected(started.error());
  return watch;
}

}  // namespace quorvel::platform::emulated
