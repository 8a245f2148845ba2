/*
 * Carries out pin states for items in the Drive folder. drive_platform_set_offline checks that
 * Drive runs and that the path lies inside it, refuses excluded items, writes the new pin state
 * and then calls drive_apply_pin_state. That walk judges each item by its acting pin. A folder
 * passes the walk on to each child, and a pinned file whose data is missing is queued on the
 * host's hydrator. An unpinned file that is hydrated and in sync is dehydrated on the calling
 * thread.
 */
#include "src/drive/windows/offline.hpp"

#include <sys/stat.h>

#include "base/log.hpp"
#include "src/drive/windows/host.hpp"

namespace quorvel::drive {

namespace fs = std::filesystem;

namespace {

// Every failure after the item is found maps to this one I/O error, so a vanished item and a
// refused pin change look the same to the caller.
CommandError cannot_change() {
  return command_error_new(error_code::kIo, "Quorvel couldn't change that item.");
}

// Opening and dehydrating fail into the same logged error; nothing is returned, since the caller
// has nothing to undo.
void free_up_space(platform::CloudFiles& cloud_files, const fs::path& file) {
  auto handle = cloud_files.open(file, platform::CfOpenFlags{.exclusive = true, .write_access = true});
  auto done = handle ? (*handle)->dehydrate() : std::unexpected(handle.error());
  if (!done)
    log::info(kWindowsLogTarget, "drive: couldn't free up space for a file: {}",
              platform::describe(done.error()));
}

// Both entry points judge the acting pin from drive_acting_pin, which also gets the Drive folder,
// rather than info.pin alone.
platform::CfPinState pin_of(WindowsDriveHost& host, const fs::path& item,
                            const platform::CfPlaceholderInfo& info) {
  return drive_acting_pin(host.cloud_files(), host.folder(), item, info.pin);
}

}  // namespace

std::expected<void, CommandError> drive_platform_set_offline(const std::shared_ptr<WindowsDriveHost>& host,
                                                             std::string_view path, bool keep) {
  // A null host means no sync root is running.
  if (!host)
    return std::unexpected(command_error_new(error_code::kNotAllowed, "Turn on Quorvel Drive first."));
  // A path outside the folder gives no relative path, and host->local may still refuse one; both
  // end in the same error.
  auto rel = drive_relative_path(host->folder(), fs::path(path));
  std::optional<fs::path> item;
  if (rel) item = host->local(*rel);
  if (!item)
    return std::unexpected(command_error_new(error_code::kNotAllowed, "That item isn't in Quorvel Drive."));
  struct stat st {};
  // lstat looks at a link itself, never at its target.
  if (::lstat(item->c_str(), &st) != 0) return std::unexpected(cannot_change());
  // An item excluded from syncing keeps that state: nothing is fetched for it, nothing of it freed up.
  if (auto info = host->cloud_files().placeholder_info(*item);
      info && pin_of(*host, *item, *info) == platform::CfPinState::excluded)
    return std::unexpected(cannot_change());
  auto pinned = host->cloud_files().set_pin_state(
      *item, keep ? platform::CfPinState::pinned : platform::CfPinState::unpinned, true);
  // When the pin cannot be written, nothing is carried out.
  if (!pinned) return std::unexpected(cannot_change());
  drive_apply_pin_state(*host, *item);
  return {};
}

void drive_apply_pin_state(WindowsDriveHost& host, const fs::path& item) {
  struct stat st {};
  // An item gone meanwhile is left alone.
  if (::lstat(item.c_str(), &st) != 0) return;
  platform::CloudFiles& cloud_files = host.cloud_files();
  auto info = cloud_files.placeholder_info(item);
  if (!info) return;
  // Unspecified leaves the choice to the system; an excluded item (with what it holds) is never fetched and
  // its data is never freed up.
  const platform::CfPinState pin = pin_of(host, item, *info);
  if (pin != platform::CfPinState::pinned && pin != platform::CfPinState::unpinned) return;
  if (S_ISDIR(st.st_mode)) {
    std::error_code error;
    // A read error ends the walk quietly; each child is judged by its own acting pin, so an
    // excluded child inside a pinned folder is skipped.
    for (fs::directory_iterator it(item, error), end; !error && it != end; it.increment(error))
      drive_apply_pin_state(host, it->path());
    return;
  }
  if (pin == platform::CfPinState::pinned) {
    if (!info->hydrated) drive_hydrate_in_background(host, item);
    return;
  }
  // A placeholder not in sync holds edits not yet uploaded: its data stays.
  if (info->hydrated && info->in_sync) free_up_space(cloud_files, item);
}

void drive_hydrate_in_background(WindowsDriveHost& host, const fs::path& file) {
  // The hydrator skips a file already queued or running and ignores starts after stop, so repeated
  // calls are harmless.
  host.hydrator().start(file);
}

}  // namespace quorvel::drive
