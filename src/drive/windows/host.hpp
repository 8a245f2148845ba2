#pragma once

// The Drive folder on this computer: the engine's DriveHost over real files and the cloud-files placeholders,
// with the memory of what the program itself just changed there, so that the watcher and the delete and
// rename completions drop the echoes of its own work. One host per running sync root, shared by the engine,
// the watcher, the callbacks, the hydration threads and the teardown; every operation may run on any thread.
//
// Paths here are POSIX: the folder and every path handed in from the system use "/".

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cloud_files.hpp"
#include "src/drive/engine/error.hpp"
#include "src/drive/engine/host.hpp"
#include "src/drive/engine/local_event.hpp"
#include "src/drive/own_changes.hpp"
#include "src/drive/unsynced.hpp"
#include "src/drive/windows/hydration.hpp"

namespace quorvel::drive {

// The folder joined with each "/" part of `rel`; the folder itself for an empty `rel`. None for an empty,
// "." or ".." part, a NUL or a backslash, so that no relative path reaches outside the folder.
std::optional<std::filesystem::path> drive_local_path(const std::filesystem::path& folder,
                                                      std::string_view rel);
// The relative path of a full path inside the folder (the folder's text matched without ASCII case, then
// "/"); none for another folder, the folder itself, or a rest that drive_local_path would refuse.
std::optional<std::string> drive_relative_path(const std::filesystem::path& folder,
                                               const std::filesystem::path& full_path);

// Makes the item a placeholder marked in sync, keeping its content; one that is a placeholder already is
// only marked in sync (and given the identity). An empty or absent identity leaves none / the one it has.
std::expected<void, std::string> drive_convert_to_placeholder(platform::CloudFiles& cloud_files,
                                                              const std::filesystem::path& item,
                                                              std::optional<std::string_view> identity);

// The pin state an item acts on, given its own: for one that inherits, that of the nearest folder above it
// that sets one; unspecified at the Drive folder. The system answers only each item's own state.
platform::CfPinState drive_acting_pin(platform::CloudFiles& cloud_files, const std::filesystem::path& folder,
                                      const std::filesystem::path& item, platform::CfPinState own);

// Moves through the system's file operations, which refuse an item an application holds open.
DriveMoveNoReplace drive_move_no_replace(platform::CloudFiles& cloud_files);

class WindowsDriveHost final : public DriveHost {
 public:
  // `unsynced_folder`: where move_out puts items, none when the profile folder is unknown. `spawn` makes the
  // hydration threads (unset: detached std::threads).
  WindowsDriveHost(platform::CloudFiles& cloud_files, std::filesystem::path folder,
                   std::optional<std::filesystem::path> unsynced_folder, DriveThreadSpawn spawn = {});
  ~WindowsDriveHost() override;

  std::filesystem::path abs_path(std::string_view rel) override;
  std::optional<LocalMeta> stat(std::string_view rel) override;
  HostListing list_dir(std::string_view rel) override;
  HostResult create_folder(std::string_view rel) override;
  HostResult create_placeholder(std::string_view rel, const PlaceholderRecord& record) override;
  std::vector<HostResult> create_placeholders(std::string_view folder,
                                              std::span<const NewPlaceholder> items) override;
  HostResult update_placeholder(std::string_view rel, const PlaceholderRecord& record,
                                bool drop_data) override;
  HostResult convert_to_placeholder(std::string_view rel, const PlaceholderRecord& record) override;
  HostResult rename(std::string_view from, std::string_view to) override;
  HostResult remove(std::string_view rel) override;
  std::expected<std::filesystem::path, std::string> move_out(std::string_view rel) override;

  const std::filesystem::path& folder() const { return folder_; }
  platform::CloudFiles& cloud_files() { return cloud_files_; }
  DriveHydrator& hydrator() { return *hydrator_; }
  OwnChanges& own_changes() { return own_changes_; }
  // The absolute path of `rel` with each existing part found without letter case, as Windows' file system
  // finds it; none for a path drive_local_path refuses.
  std::optional<std::filesystem::path> local(std::string_view rel);

 private:
  // Notes each folder above `rel` that is not there yet, before a call that makes the missing ones.
  void note_missing_parents(std::string_view rel);
  // local() before its look at the folders on the way.
  std::optional<std::filesystem::path> found(std::string_view rel);
  // Whether a folder between the Drive folder and `resolved` (a path found() answered) is a link.
  bool through_link(const std::filesystem::path& resolved) const;

  platform::CloudFiles& cloud_files_;
  const std::filesystem::path folder_;
  const std::optional<std::filesystem::path> unsynced_folder_;
  OwnChanges own_changes_;
  std::shared_ptr<DriveHydrator> hydrator_;
};

// The own-changes memory (own_changes.hpp): a note counts for 5 seconds of the monotonic clock; paths compare
// with ASCII letters folded.
void drive_note_own_change(WindowsDriveHost& host, std::string_view rel);
// Whether the event is the echo of the program's own work; anything else is the user's and goes on.
bool drive_is_own_echo(WindowsDriveHost& host, const LocalEvent& event);

}  // namespace quorvel::drive
