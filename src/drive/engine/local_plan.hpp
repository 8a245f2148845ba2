#pragma once

// Planning what happened in the Drive folder: each local event becomes the jobs that carry it to the service,
// with the store updated where the plan needs it. Editors that save by writing a new file and replacing the
// old one are recognised through the safe-save entries, so the saved file keeps its service item.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/drive/engine/host.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/local_event.hpp"
#include "src/drive/engine/roots.hpp"
#include "src/drive/engine/safesave.hpp"
#include "src/drive/engine/store.hpp"

namespace quorvel::drive {

inline constexpr std::string_view kLocalLogTarget = "quorvel_desktop_lib::drive::engine::local";

// A placeholder the start-up scan found while the records are rebuilt. Where the relist lists its item as the
// placeholder showed it (a folder, or a file of the listed bytes: by digest where they are here, else by size
// and time), `listed` holds that version: what the user saw there, and all that a removal held meanwhile
// takes to the trash.
struct ScannedPlaceholder {
  std::string identity;
  bool is_dir = false;
  int64_t size = 0;
  int64_t mtime_ms = 0;
  std::optional<std::string> sha256;  // of a file whose bytes are all here
  struct Version {
    std::optional<int64_t> version;
    std::optional<std::string> sha256;
  };
  std::optional<Version> listed;
  // Put here by a rename in the same batch that did not reach the service: the item is still where the scan
  // saw it.
  bool renamed_here = false;
  // Marked in sync with its item: a copy of the file kept under another name (a conflict copy) carries the
  // item's identity too, with bytes of its own.
  bool in_sync = false;
  // An item without a row that this computer moved to where its placeholder stands (a file, or a folder and
  // what the scan saw in it): until the feed or a listing gives the item its row again, this entry is all
  // that names it here, and it stays that long.
  bool moved_here = false;
};

struct LocalPlanContext {
  DriveStore& store;
  DriveHost& host;
  const DriveRoots& roots;
  std::vector<SafeSaveEntry>& safe_saves;
  // After a reset of the records, until the first batch after the relist: each placeholder the start-up scan
  // found, by path; a removal or rename of the path takes its entry (a folder's, those below it too).
  std::map<std::string, ScannedPlaceholder>* scanned;
  // The events of the batch that come after the one being planned.
  std::span<const LocalEvent> later = {};
};

// Where `path` stands once the later renames of the batch have taken it: those of a folder above it, and
// when `renamed_itself`, those of the item at the path too.
std::string drive_local_path_after_batch(const LocalPlanContext& context, std::string_view path,
                                         bool renamed_itself = false);

// A name an editor gives the old file while it writes the new one: an ignored name, or exactly eight
// characters of 0-9 and A-F.
bool drive_is_editor_temp_name(std::string_view name);

// The jobs for an item that changed or appeared at `path`.
StoreResult<std::vector<DriveJob>> drive_local_plan_changed(LocalPlanContext& context, std::string_view path,
                                                            int64_t now_ms);
// The jobs for an item moved from `from` to `to`.
StoreResult<std::vector<DriveJob>> drive_local_plan_rename(LocalPlanContext& context, std::string_view from,
                                                           std::string_view to, int64_t now_ms);
// The jobs for an item removed at `path`; a stored file is only remembered as a safe-save entry.
StoreResult<std::vector<DriveJob>> drive_local_plan_removed(LocalPlanContext& context, std::string_view path,
                                                            int64_t now_ms);

}  // namespace quorvel::drive
