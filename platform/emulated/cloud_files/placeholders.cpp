/*
 * Carries out the emulation's placeholder operations on real files: creating placeholders, opening
 * handles on them, converting, updating, hydrating and dehydrating, setting pins and writing
 * fetched data. Conversion, updates, pin changes, dehydration and write_at stat the item, take the
 * owner's per-inode file_lock, read the state with read_placeholder, change the file and write the
 * state back. Writes of the emulation's own put the previous access and modification times back,
 * so the in-sync stamp is not disturbed by them. The handle's operations and the create, open and
 * pin calls first ask failures_.check for an injected failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/emulated/cloud_files/emulated_cloud_files.hpp"
#include "platform/emulated/cloud_files/name_index.hpp"
#include "platform/emulated/cloud_files/placeholder_state.hpp"
#include "platform/emulated/names.hpp"

namespace quorvel::platform::emulated {

namespace {

namespace fs = std::filesystem;

// Splits milliseconds into a timespec, so 1500 ms gives 1 s and 500000000 ns.
timespec time_of(int64_t ms) {
  return timespec{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
}

// Puts the times back that a write of the emulation's own moved.
void restore_times(int fd, const struct stat& before) {
  // The access and modification times return to before's; the change time still moves, and in_sync
  // does not look at it.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ::futimens(fd, times);
}

// A name must be a single path component: not empty, not . or .., and free of slashes and NULs.
bool valid_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

class EmulatedCfHandle final : public CfHandle {
 public:
  // The transfer is opened for the item on construction and closed in the destructor. An exclusive
  // handle also registers its inode with the owner for the same span.
  EmulatedCfHandle(EmulatedCloudFiles& owner, fs::path item, std::optional<uint64_t> exclusive)
      : owner_(owner), item_(std::move(item)), exclusive_(exclusive), transfer_(owner_.open_transfer(item_)) {
    if (exclusive_) owner_.hold_exclusively(*exclusive_);
  }
  ~EmulatedCfHandle() override {
    owner_.close_transfer(transfer_);
    if (exclusive_) owner_.release_exclusively(*exclusive_);
  }

  std::expected<void, PlatformError> convert_to_placeholder(std::string_view identity,
                                                            bool mark_in_sync) override {
    // An injected failure for this operation and item is returned before anything on disk is
    // touched.
    if (auto failure = owner_.failures_.check("cloud_files.convert", item_.string()))
      return std::unexpected(*failure);
    if (identity.size() > kCfMaxIdentityBytes)
      return std::unexpected(cf_error(CfRefusal::invalid_request, "identity too long"));
    struct stat st {};
    if (::lstat(item_.c_str(), &st) != 0) return std::unexpected(errno_error("stat", errno));
    // The per-inode lock serialises this check and write with the owner's other placeholder
    // changes to the same file.
    std::lock_guard lock(owner_.file_lock(st.st_ino));
    if (read_placeholder(item_))
      return std::unexpected(cf_error(CfRefusal::invalid_request, "already a placeholder"));
    PlaceholderState state;
    // A converted file's existing bytes are all local, so its whole length is recorded as fetched;
    // a folder keeps no ranges.
    if (S_ISREG(st.st_mode)) add_range(state.fetched, 0, st.st_size);
    return write_placeholder(item_, std::move(state), identity, mark_in_sync);
  }

  std::expected<void, PlatformError> update(const CfUpdate& update) override {
    if (auto failure = owner_.failures_.check("cloud_files.update", item_.string()))
      return std::unexpected(*failure);
    if (update.identity && update.identity->size() > kCfMaxIdentityBytes)
      return std::unexpected(cf_error(CfRefusal::invalid_request, "identity too long"));
    struct stat st {};
    if (::lstat(item_.c_str(), &st) != 0) return std::unexpected(errno_error("stat", errno));
    std::lock_guard lock(owner_.file_lock(st.st_ino));
    auto found = read_placeholder(item_);
    if (!found) return std::unexpected(cf_error(CfRefusal::invalid_request, "not a placeholder"));
    // In-sync is judged on the file as found, before the resize or time change below can move its
    // size or modification time.
    bool was_in_sync = found->in_sync();
    PlaceholderState state = found->state;
    bool file = !found->is_dir();
    if (update.dehydrate && file) {
      // Dehydration is refused for a file whose acting pin is pinned, and for an out-of-sync file
      // unless this same update marks it in sync.
      if (acting_pin(item_, state.pin) == CfPinState::pinned)
        return std::unexpected(cf_error(CfRefusal::pinned));
      if (!was_in_sync && !update.mark_in_sync) return std::unexpected(cf_error(CfRefusal::not_in_sync));
    }
    // A folder cannot be opened for writing, so it is opened read-only; only its times are set
    // through fd.
    int fd = ::open(item_.c_str(), (file ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error("open", errno));
    if (update.metadata && file && update.metadata->size != st.st_size) {
      if (::ftruncate(fd, update.metadata->size) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(errno_error("resize", error));
      }
      // Ranges are clipped to the new size. Shrinking to 6 turns [0,4) and [5,10) into [0,4) and
      // [5,6), and ranges starting at or past 6 are dropped.
      std::vector<std::pair<int64_t, int64_t>> kept;
      for (auto [start, end] : state.fetched)
        if (start < update.metadata->size) kept.emplace_back(start, std::min(end, update.metadata->size));
      state.fetched = std::move(kept);
    }
    if (update.dehydrate && file) {
      // Punching holes over the old length frees the data but keeps the size, so a dehydrated file
      // still reports its full length.
      if (st.st_size > 0 && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0) {
        int error = errno;
        ::close(fd);
        return std::unexpected(errno_error("punch holes", error));
      }
      state.fetched.clear();
    }
    if (update.metadata) {
      // With new metadata, both the access and modification times take its time; otherwise the
      // times from before this update are put back.
      timespec times[2] = {time_of(update.metadata->time_ms), time_of(update.metadata->time_ms)};
      ::futimens(fd, times);
    } else {
      restore_times(fd, st);
    }
    ::close(fd);
    // An absent or empty identity in the update keeps the stored one.
    const std::string_view identity =
        update.identity && !update.identity->empty() ? *update.identity : found->identity;
    // The stamp is taken again from the file as it now stands when the file was in sync or the
    // update marks it so; otherwise the stamp is cleared.
    if (!update.mark_in_sync && !was_in_sync) state.stamped = false;
    return write_placeholder(item_, std::move(state), identity, update.mark_in_sync || was_in_sync);
  }

  std::expected<void, PlatformError> hydrate() override {
    if (auto failure = owner_.failures_.check("cloud_files.hydrate", item_.string()))
      return std::unexpected(*failure);
    struct stat st {};
    if (::lstat(item_.c_str(), &st) != 0) return std::unexpected(errno_error("stat", errno));
    {
      // The lock covers only the check; fetch_range runs after it is released, with this handle's
      // transfer.
      std::lock_guard lock(owner_.file_lock(st.st_ino));
      auto found = read_placeholder(item_);
      if (!found || found->is_dir())
        return std::unexpected(cf_error(CfRefusal::invalid_request, "not a placeholder file"));
    }
    return owner_.fetch_range(item_, 0, st.st_size, transfer_);
  }

  std::expected<void, PlatformError> dehydrate() override {
    if (auto failure = owner_.failures_.check("cloud_files.dehydrate", item_.string()))
      return std::unexpected(*failure);
    struct stat st {};
    if (::lstat(item_.c_str(), &st) != 0) return std::unexpected(errno_error("stat", errno));
    std::lock_guard lock(owner_.file_lock(st.st_ino));
    // dehydrate_locked relies on the caller holding the item's file lock.
    return dehydrate_locked(item_, true);
  }

 private:
  EmulatedCloudFiles& owner_;
  fs::path item_;
  // The inode this handle holds exclusively.
  std::optional<uint64_t> exclusive_;
  const CfTransferKey transfer_;
};

// Always punches the whole file and restores its prior times. When require_in_sync is false, an
// out-of-sync file is dehydrated too, and its stamp fields are written back unchanged.
std::expected<void, PlatformError> dehydrate_locked(const fs::path& item, bool require_in_sync) {
  auto found = read_placeholder(item);
  if (!found || found->is_dir())
    return std::unexpected(cf_error(CfRefusal::invalid_request, "not a placeholder file"));
  if (acting_pin(item, found->state.pin) == CfPinState::pinned)
    return std::unexpected(cf_error(CfRefusal::pinned));
  if (require_in_sync && !found->in_sync()) return std::unexpected(cf_error(CfRefusal::not_in_sync));
  int fd = ::open(item.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error("open", errno));
  if (found->st.st_size > 0 &&
      ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, found->st.st_size) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(errno_error("punch holes", error));
  }
  restore_times(fd, found->st);
  ::close(fd);
  PlaceholderState state = found->state;
  state.fetched.clear();
  return write_placeholder(item, std::move(state), found->identity, found->in_sync());
}

std::expected<void, PlatformError> EmulatedCloudFiles::create_placeholder(const fs::path& parent,
                                                                          const CfPlaceholderCreate& entry) {
  // A single entry goes through the batch path, so the same refusals and injected failures apply
  // to it.
  return std::move(create_placeholders(parent, std::span(&entry, 1)).front());
}

std::vector<std::expected<void, PlatformError>> EmulatedCloudFiles::create_placeholders(
    const fs::path& parent, std::span<const CfPlaceholderCreate> entries) {
  std::vector<std::expected<void, PlatformError>> results;
  results.reserve(entries.size());
  std::optional<PlatformError> refused;
  std::error_code error;
  // The parent is checked once for the whole batch, and a refusal is then given to every entry. An
  // injected failure for an entry still takes precedence over it.
  if (!root_of(parent))
    refused = cf_error(CfRefusal::not_under_sync_root);
  else if (!fs::is_directory(parent, error))
    refused = PlatformError{PlatformErrorCode::not_found, "no such folder", 0x80070003};
  // A new item takes its folder's pin state, as the file explorer shows it.
  CfPinState pin = CfPinState::unspecified;
  // The parent's own stored pin is copied, even when that pin is inherit; a parent that is not a
  // placeholder gives unspecified.
  if (!refused)
    if (auto folder = read_placeholder(parent)) pin = folder->state.pin;
  for (const CfPlaceholderCreate& entry : entries) {
    if (auto failure = failures_.check("cloud_files.create_placeholder", (parent / entry.name).string()))
      results.emplace_back(std::unexpected(*failure));
    else if (refused)
      results.emplace_back(std::unexpected(*refused));
    else
      results.push_back(create_one(parent, entry, pin));
  }
  return results;
}

std::expected<void, PlatformError> EmulatedCloudFiles::create_one(const fs::path& parent,
                                                                  const CfPlaceholderCreate& entry,
                                                                  CfPinState pin) {
  if (!valid_name(entry.name))
    return std::unexpected(PlatformError{PlatformErrorCode::invalid_argument, "bad name", 0x8007007B});
  if (entry.identity.size() > kCfMaxIdentityBytes)
    return std::unexpected(
        PlatformError{PlatformErrorCode::invalid_argument, "identity too long", 0x80070057});
  // The case-blind lookup refuses a name that differs only in case from an existing one. O_EXCL
  // and mkdir's EEXIST below catch an exact clash made in between.
  if (!folder_name_index().matches(parent, entry.name).empty())
    return std::unexpected(cf_error(CfRefusal::already_exists));
  fs::path item = parent / entry.name;
  bool directory = entry.metadata.directory;
  timespec times[2] = {time_of(entry.metadata.time_ms), time_of(entry.metadata.time_ms)};
  // The item is sized, timed and marked through the handle it was made with (a folder's opened after it).
  int fd = -1;
  if (directory) {
    // A folder cannot be created already open, so it is made first and then opened with
    // O_NOFOLLOW; if the open fails, the new folder is removed.
    if (::mkdir(item.c_str(), 0755) != 0)
      return std::unexpected(errno == EEXIST ? cf_error(CfRefusal::already_exists)
                                             : errno_error("mkdir", errno));
    fd = ::open(item.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int open_error = errno;
      ::rmdir(item.c_str());
      return std::unexpected(errno_error("open", open_error));
    }
  } else {
    fd = ::open(item.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
      return std::unexpected(errno == EEXIST ? cf_error(CfRefusal::already_exists)
                                             : errno_error("create", errno));
    // A negative size is treated as zero. On failure the new file is unlinked, so no half-made
    // item remains.
    if (::ftruncate(fd, std::max<int64_t>(entry.metadata.size, 0)) != 0) {
      int size_error = errno;
      ::close(fd);
      ::unlink(item.c_str());
      return std::unexpected(errno_error("size", size_error));
    }
  }
  // The index learns the name as soon as the item exists.
  folder_name_index().added(parent, entry.name);
  ::futimens(fd, times);
  PlaceholderState state;
  state.pin = pin;
  // The attribute is set through fd after the times, so a requested stamp captures the size and
  // time just set.
  auto written = write_placeholder_at(fd, state, entry.identity, entry.mark_in_sync);
  ::close(fd);
  if (!written) {
    std::error_code ignored;
    // If the attribute cannot be written, the item is removed rather than left as a plain file.
    fs::remove(item, ignored);
    return written;
  }
  return {};
}

std::optional<CfPlaceholderInfo> EmulatedCloudFiles::placeholder_info(const fs::path& item) {
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return std::nullopt;
  // Outside a registered folder the system no longer answers for placeholders.
  if (!root_of(item)) return std::nullopt;
  std::lock_guard lock(file_lock(st.st_ino));
  auto found = read_placeholder(item);
  if (!found) return std::nullopt;
  // The pin is reported as stored, not resolved through acting_pin.
  return CfPlaceholderInfo{found->state.pin, found->in_sync(), found->hydrated(), found->identity};
}

std::expected<std::unique_ptr<CfHandle>, PlatformError> EmulatedCloudFiles::open(const fs::path& item,
                                                                                 CfOpenFlags flags) {
  if (auto failure = failures_.check("cloud_files.open", item.string())) return std::unexpected(*failure);
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return std::unexpected(errno_error("open", errno));
  if (!root_of(item)) return std::unexpected(cf_error(CfRefusal::not_under_sync_root));
  // Exclusive holds are tracked by inode, so two paths to the same file share one hold.
  const auto inode = static_cast<uint64_t>(st.st_ino);
  // The provider's own exclusive handle shuts out its later opens too.
  if (held_exclusively(inode) || (flags.exclusive && open_elsewhere(item, inode)))
    return std::unexpected(cf_error(CfRefusal::in_use));
  return std::make_unique<EmulatedCfHandle>(*this, item,
                                            flags.exclusive ? std::optional(inode) : std::nullopt);
}

std::expected<void, PlatformError> EmulatedCloudFiles::set_pin_state(const fs::path& item, CfPinState pin,
                                                                     bool recurse) {
  if (auto failure = failures_.check("cloud_files.set_pin_state", item.string()))
    return std::unexpected(*failure);
  if (!root_of(item)) return std::unexpected(cf_error(CfRefusal::not_under_sync_root));
  return pin_one(item, pin, recurse);
}

std::expected<void, PlatformError> EmulatedCloudFiles::pin_one(const fs::path& item, CfPinState pin,
                                                               bool recurse) {
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return std::unexpected(errno_error("stat", errno));
  {
    // The lock is released before the walk over children, so each child takes only its own inode's
    // lock.
    std::lock_guard lock(file_lock(st.st_ino));
    auto found = read_placeholder(item);
    if (!found) return std::unexpected(cf_error(CfRefusal::invalid_request, "not a placeholder"));
    bool was_in_sync = found->in_sync();
    found->state.pin = pin;
    // A pin change keeps the in-sync result as found, restamping from the file as it now is.
    if (auto written = write_placeholder(item, found->state, found->identity, was_in_sync); !written)
      return written;
  }
  if (!recurse || !S_ISDIR(st.st_mode)) return {};
  std::error_code error;
  // Plain items inside keep no pin state, and what the provider excluded stays so: the walk passes over
  // both.
  for (fs::directory_iterator it(item, error), end; !error && it != end; it.increment(error)) {
    auto inner = read_placeholder(it->path());
    // Failures on children are dropped, and a failed folder read ends the walk; the call still
    // returns success.
    if (inner && inner->state.pin != CfPinState::excluded) (void)pin_one(it->path(), pin, true);
  }
  return {};
}

std::expected<void, PlatformError> EmulatedCloudFiles::write_at(const fs::path& item, int64_t offset,
                                                                std::span<const uint8_t> data) {
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return std::unexpected(errno_error("stat", errno));
  std::lock_guard lock(file_lock(st.st_ino));
  auto found = read_placeholder(item);
  if (!found) return std::unexpected(cf_error(CfRefusal::invalid_request, "not a placeholder"));
  bool was_in_sync = found->in_sync();
  int fd = ::open(item.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error("open", errno));
  std::size_t done = 0;
  // pwrite may write less than asked, so each call continues from where the last one stopped until
  // every byte is written.
  while (done < data.size()) {
    ssize_t wrote = ::pwrite(fd, data.data() + done, data.size() - done,
                             static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (wrote < 0) {
      int error = errno;
      ::close(fd);
      return std::unexpected(errno_error("write", error));
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Restoring the times keeps this fetch from looking like an outside change, and the stamp is
  // then taken again from the file as it stands.
  restore_times(fd, found->st);
  ::close(fd);
  PlaceholderState state = found->state;
  // The written bytes join the fetched ranges, so 100 bytes at offset 200 add [200, 300).
  add_range(state.fetched, offset, offset + static_cast<int64_t>(data.size()));
  return write_placeholder(item, std::move(state), found->identity, was_in_sync);
}

}  // namespace quorvel::platform::emulated
