#pragma once

// The engine task's own state, never shared, and the server check it may be running.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/drive/engine/api.hpp"
#include "src/drive/engine/error.hpp"
#include "src/drive/engine/local_event.hpp"
#include "src/drive/engine/local_plan.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/records.hpp"
#include "src/drive/engine/safesave.hpp"

namespace quorvel::drive {

struct EngineStatus;
struct DriveEngineShared;

// One folder still to list with "find".
struct ListingTask {
  std::string table_id;
  std::string path;
  std::optional<std::string> cursor;
  friend bool operator==(const ListingTask&, const ListingTask&) = default;
};

// A check of stored items against a full listing of their drives.
struct ServerCheck {
  std::vector<std::string> drives;          // the polling pass leaves these out
  std::vector<std::string> needing_cursor;  // emptied from the back as each cursor is seeded
  std::vector<std::pair<std::string, RemoteNode>> seen_items;  // shared items, merged as one-item listings
  std::deque<ListingTask> queue;
  // Node ids held when the check started, or when the drive's feed was seeded.
  std::map<std::string, std::vector<std::string>> stored;
  std::map<std::string, std::set<std::string>> seen;
  int64_t retry_at_ms = 0;
  // Pages of the listing asked for ahead while a step merged its own, in order, and the count of the engine's
  // requests once the last came: the next step takes them only when no request went out since.
  struct PagesAsked {
    std::deque<std::pair<ListingTask, FindPage>> pages;
    uint64_t requests = 0;
  };
  PagesAsked next_pages;
};

// An upload's commit that got no answer: its drive, how often the drive's feed had been read by then, and
// whether the job waits for the next read before it tries again (what its retry found needs the feed).
struct UnansweredCommit {
  std::string drive;
  uint64_t feed_reads = 0;
  bool held = false;
  std::optional<std::string> node_id;  // the item an edit went up onto
  // The job waits alone, holding back nothing behind it: the commit is known only by its note from before a
  // stop, or it was a new file's, which no job behind it needs.
  bool alone = false;
  bool name_taken = false;  // a new file's: a later try found its name taken, maybe by the commit's item
  std::string server_path;  // a new file's: the path its bytes went up to
};

// A new file's commit that got no answer: the service may have made an item at `server_path` holding these
// bytes. Until the drive's feed is read again, only that read can tell.
struct UnansweredNewFile {
  std::string drive;
  std::string server_path;
  std::string sha256;
  uint64_t feed_reads = 0;
};

// A new item settled where it landed, in a folder the service made again, before its own folder's place
// was known.
struct LandedApart {
  std::string drive;
  std::string node_id;
  std::optional<std::string> folder_id;  // the service folder it landed in, until its own folder is known
};

struct EngineLoopState {
  std::vector<SafeSaveEntry> safe_saves;
  std::vector<LocalEvent> pending_events;
  // How many of the first pending events are the start-up scan's; no batch runs while relisting, so they
  // stay at the front until the relist ends.
  std::size_t scan_events = 0;
  // While relisting, and until the first batch after it: each placeholder the start-up scan found, by path.
  // A removal held meanwhile names an item that may have no row yet.
  std::map<std::string, ScannedPlaceholder> scanned;
  std::optional<std::string> last_error;
  std::optional<ServerCheck> check;
  // Drives with a server change this computer could not take in (a local item that could not be written, a
  // folder that could not be listed): the feed has moved past it, so only a check of the drive brings it.
  // Checked at recheck_at_ms, later each round that fails again.
  std::vector<std::string> recheck;
  int64_t recheck_at_ms = 0;
  uint32_t recheck_rounds = 0;
  // Service items left out because a sibling here in other letter case held their place; each comes in by a
  // listing of its folder once the sibling is gone and nothing here waits to go up.
  std::vector<DriveNode> left_out_for_case;
  // Changes in the folder of what is shared with the user, made before a roots check first listed the
  // shares: planned then, they would find no drive. They wait for that check.
  std::vector<LocalEvent> held_for_shares;
  // Items a relist left out because their move, planned before the records were rebuilt, still waited (by
  // identity): once moved, the drive is listed again for what they hold.
  std::set<std::string> left_out_for_move;
  // Drives a relist left items out of for work at their paths while a move or trash waited: checked again
  // once no move or trash waits any more.
  std::set<std::string> recheck_after_jobs;
  // How often each drive's change feed was read to its end.
  std::map<std::string, uint64_t> feed_reads;
  // Upload jobs (by id) whose commit got no answer this computer could read: until the drive's feed is read
  // again, nobody here knows whether the file went up.
  std::map<int64_t, UnansweredCommit> unanswered_commits;
  // New files whose commit got no answer, by the path and bytes sent; kept until the drive's feed is read.
  // The user may rename such a file before the read: its upload from the new name waits for the read, whose
  // report of the item made at the old name is the renamed file's own.
  std::vector<UnansweredNewFile> unanswered_new_files;
  // Upload jobs (by id) whose new item landed in a folder the service made again at its folder's old path,
  // while where its own folder went could not be asked. The job's next try asks again, and sends what the
  // file holds by then onto that item: the file is no longer new.
  std::map<int64_t, LandedApart> landed_apart;
  int64_t last_event_ms = 0;
  int64_t next_poll_ms = 0;
  int64_t next_roots_check_ms = 0;
  uint32_t idle_streak = 0;
  bool paused = false;
  bool offline = false;
  bool blocked = false;
  bool roots_loaded = false;
  bool server_check_started = false;
  bool relisting = false;
};

// Computes the status from the store, the loop state and the hydrations, and publishes it.
void drive_engine_status_snapshot(DriveEngineShared& shared, const EngineLoopState& loop);
// Records a failure: offline, nothing for a lost session, or the user text of a coded failure.
void drive_engine_set_last_error(EngineLoopState& loop, const DriveError& error);
// Milliseconds until the earliest deadline, within [50, 60000].
int64_t drive_engine_wake_delay(DriveEngineShared& shared, const EngineLoopState& loop, int64_t now_ms);

}  // namespace quorvel::drive
