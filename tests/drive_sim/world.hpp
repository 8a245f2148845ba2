#pragma once

// The simulation's world: the clock, the runtime, the service, the Drive folder, the store file and the
// running engine, with what the simulated user still expects to find (the edits not yet superseded).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "drive_sim/sim.hpp"
#include "drive_sim/sim_service.hpp"
#include "runtime/runtime.hpp"
#include "src/drive/engine/engine.hpp"
#include "src/drive/engine/testing/memory_host.hpp"

namespace quorvel::drive_sim {

// Whether the world's act of this name is on. Acts the engine does not yet keep are off by default; the
// environment variable DRIVE_SIM_ACTS flips them for a run ("+slow,+busy,-range"). Names: slow (transfers
// take time), busy (acts aimed at running uploads and downloads), cancel, range (ranged reads), big (files
// of many parts), recase (case-only renames), localfault (failing local calls), stop (hard stops), hang
// (the process ends after the service acted, before its answer), cross (moves of files not on this
// computer to another drive), roots (drives added, dropped and reordered by the service, and items shared
// with the user, one to edit and one to view only). An act that is off draws nothing from the seed's
// generator, so turning one off replays the rest of a seed as it was.
bool act_on(std::string_view name);

// A path as the Drive folder compares it: ASCII letters in lower case.
std::string folded(std::string_view rel);
// The path with the conflict tags the engine puts in names it sets aside taken out.
std::string without_conflict_tags(std::string_view rel);
// The Drive folder path of a service item.
std::string place_of(const std::string& table_id, const std::string& path);

// A service item as a full listing shows it.
struct ServiceItem {
  std::string table_id;
  std::string node_id;
  std::string path;  // "/a/b.txt"
  bool is_dir = false;
  int64_t version = 0;
  std::string sha256;
};

class World {
 public:
  explicit World(const SimOptions& options);
  ~World();

  SimResult run();

  // The drives: their tables and local folders.
  struct Drive {
    std::string table_id;
    std::string folder;
  };
  // Every drive the service holds for the user, shown or not.
  static const std::vector<Drive>& drives();

 private:
  // Engine lifecycle.
  void start_engine();
  void stop_engine();
  void restart_engine(bool from_first_layout);
  // The process ends where the engine stands, at whatever wait: no stop, nothing settled; then it starts
  // again on the same store and folder.
  void hard_stop();

  // Time and events.
  void advance(int64_t ms);
  void emit(drive::LocalEvent event);
  void deliver_due_events(bool all);
  void send(drive::LocalEvent event);

  // Acts (acts.cpp).
  void act();
  void local_act();
  void server_act();
  void fault_act();
  void write_file();
  void save_by_replace();
  void rename_item();
  void delete_item();
  void make_folder();
  void read_file();
  void local_fault_act();
  // The service adds, drops or reorders the drives, or changes what it shares with the user.
  void roots_act();
  // The folders a new item may go in.
  std::vector<std::string> world_folders();
  // A file for an act on files: now and then one waiting to go up, so that acts meet running uploads.
  std::optional<drive::testing::MemoryItem> pick_file();
  // Reads whose fetch was started: once the file is filled, its bytes must be the service's.
  void check_reads();

  // What the run expects to find at the end (ledger.cpp). Each act tells the ledger before it acts, so that
  // the ledger sees what was there; `table_id` and `path` are the service's, `rel` the Drive folder's.
  void expect_local_write(const std::string& rel, const std::string& content);
  void expect_local_rename(const std::string& from, const std::string& to);
  void expect_local_remove(const std::string& rel);
  // Where the service holds the item of this identity now; empty when it holds none.
  std::string service_place_of(const std::optional<std::string>& identity);
  void keep_unseen_anywhere(const drive::testing::MemoryItem& folder);
  void expect_local_folder(const std::string& rel);
  void expect_service_folder(const std::string& table_id, const std::string& path);
  void expect_service_put(const std::string& table_id, const std::string& path, const std::string& content);
  void expect_service_move(const std::string& table_id, const std::string& node_id, const std::string& to);
  void expect_service_trash(const std::string& table_id, const std::string& node_id);
  // The drive whose local folder is `folder` left the roots: what the user had there may be moved out.
  void expect_drive_dropped(const std::string& folder);
  // Each step: the versions the service holds, and where the two sides agree on a change's place.
  void observe();

  // Checks (checker.cpp).
  struct Loss {
    std::string text;
    // The Drive folder path the loss shows at, when it is about one; a loss at a path whose last change
    // notice was lost may wait for the next start's scan.
    std::string rel;
  };
  void finish();
  bool quiesce();
  void check_spinning();
  std::vector<Loss> find_losses();
  void check_changes(std::vector<Loss>& out);
  void check_removals(std::vector<Loss>& out);
  void check_folders(std::vector<Loss>& out);
  void check_agreement(std::vector<Loss>& out);
  std::set<std::string> left_out_for_case();
  // The contents a server check moved out (see checker.cpp); `of_trashed` gets those whose file was the
  // placeholder of an item a trash on the service took.
  std::set<std::string> kept_by_server_check(std::set<std::string>* of_trashed = nullptr);
  void fail(std::string what);

  // Helpers.
  int pick(int n);
  bool chance(int percent);
  std::string new_content(char who);
  // The local items the user may change: none in a drive no longer shown, and none of what is shared with
  // the user to view only (read-only files, as the Drive folder shows them).
  std::vector<drive::testing::MemoryItem> local_items(bool files, bool folders);
  // The drives the service's roots show now, in their order.
  std::vector<Drive> shown_drives() const;
  // The roots reply the service gives for the drives shown, and the engine's roots as a start reads them.
  nlohmann::json roots_reply() const;
  drive::DriveRoots start_roots() const;
  std::vector<ServiceItem> service_items(const std::string& table_id);
  void note(std::string what);
  void trace_edits();
  // What a local file reads as: its bytes, or the service's content of a placeholder not on this computer.
  std::optional<std::string> local_content(const drive::testing::MemoryItem& item);
  std::optional<drive::EngineStatus> status();

  SimOptions options_;
  std::mt19937_64 rng_;
  // The service's own: how many calls the engine makes never changes what the simulation does next.
  std::mt19937_64 fault_rng_;
  base::ManualClock clock_;
  base::ScopedClock scoped_clock_{clock_};
  log::Capture capture_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<SimService> service_;
  std::shared_ptr<drive::testing::MemoryDriveHost> host_ =
      std::make_shared<drive::testing::MemoryDriveHost>();
  std::filesystem::path dir_;
  std::shared_ptr<drive::DriveEngineShared> shared_;
  std::optional<runtime::Sender<drive::DriveEngineMsg>> sender_;
  std::mutex status_mutex_;
  std::optional<drive::EngineStatus> status_;

  struct LateEvent {
    int64_t due_ms = 0;
    drive::LocalEvent event;
  };
  std::vector<LateEvent> late_;
  struct PendingRead {
    std::string rel;
    std::string table_id;
    std::string node_id;
    int64_t version = 0;
    int steps = 0;
    // The bytes read: the whole file, or a range of it.
    int64_t offset = 0;
    int64_t length = INT64_MAX;
  };
  std::vector<PendingRead> reads_;
  bool lost_since_start_ = false;
  bool spin_reported_ = false;
  int64_t faults_until_ms_ = 0;
  int64_t start_ms_ = 0;
  int counter_ = 0;
  // A content written here or on the service that no later act replaced or removed, with where each side
  // last put it (empty: not on that side yet).
  struct Change {
    char by = 'w';  // 'w' here, 's' on the service
    std::string local_name;
    std::string service_name;
    // The service item of the file it was written over here, when that file was one.
    std::optional<std::string> item = {};
    // A removal on the service took the folder around it: it may end outside the Drive folder.
    bool may_leave = false;
    // The drive it was made for left: it is expected here only.
    bool service_expected = true;
    // Kept, at any place.
    bool anywhere = false;
    // The names it had before (folded): a conflict copy the engine made then is kept under one of them.
    std::set<std::string> former = {};
    // Where the service moved a copy of it (folded).
    std::set<std::string> copies = {};
    // Other places it may rightly end at (folded), where a folder's move on one side had not met the other
    // yet: where the service has a folder the user moved it into, where a folder renamed here takes what
    // the service put in it, where the user's folder still is when the service's move of it is not applied.
    std::set<std::string> followed = {};
    // Where the user had it when the service moved a folder around it (folded): until the move is applied
    // here, a rebuilding of the records keeps it there.
    std::set<std::string> before_service_move = {};
  };
  std::map<std::string, Change> live_;
  // Folders made on either side, by name: they have no content to be found by.
  std::vector<Change> folders_;
  void forget_folders(const std::string& from);
  // Where the service will have a new local item at `rel`, when a folder above it moved there; else empty.
  std::string service_place_for(const std::string& rel);
  // Where the service's `path` is here when the nearest folder above it that is here has another name here
  // (renamed here, its move not gone up yet, or moved on the service, the move not applied here). Else empty.
  std::string renamed_place_here(const std::string& table_id, const std::string& path);
  // Each folder above the service's `path` that is here, nearest first: where it is here, where the service
  // has it, and what of `path` lies below it. `visit` answers whether to go on.
  void folders_here_above(
      const std::string& table_id, const std::string& path,
      const std::function<bool(const std::string&, const std::string&, const std::string&)>& visit);
  // The places a change written at `rel` may also rightly end at, where folders above it moved on one side
  // and that move has not met the other side yet.
  void follow_folders_above(Change& change, const std::string& rel);
  // Whether the records are being rebuilt: the relist after a store of the first layout has not ended.
  bool relisting();
  // The records are about to be rebuilt: what the user changed and has not sent yet stays where it is here.
  void keep_unsent_in_place();
  // Whether a folder above the service's `path` was removed here.
  bool in_folder_removed_here(const std::string& table_id, const std::string& path);
  // `service_names` false: only the names here follow (the service's folder at `from` is another item).
  // The names of the contents in `stay` do not follow.
  void move_names(const std::string& from, const std::string& to, bool service_names = true,
                  const std::set<std::string>& stay = {});
  // The contents the Drive folder holds only outside `folder`.
  std::set<std::string> held_outside(const std::string& folder);
  // A rename of a change on side `by` ('w' here, 's' on the service), from where that side had it.
  static void renamed(Change& change, char by, const std::string& from, const std::string& place);
  // A place of a change that is right: one of its names, or a conflict copy the engine made of one.
  static bool right_place(const Change& change, const std::string& rel);
  // Contents removed on one side: none may be seen again.
  struct Removal {
    char by = 'w';
    std::string at;
    // The service item a trash on the service took ("table:node"); empty for a removal here.
    std::string item = {};
  };
  std::map<std::string, Removal> removed_;
  // A trash on the service of an item nothing told the engine of (see check_removals).
  bool untold_trash(const Removal& removal) const;
  // Contents a later version replaced, on either side.
  std::set<std::string> replaced_;
  // Files removed here lately (folded path -> their service item and when): a file put at that path within
  // the engine's safe-save window continues that item, as an editor's save by replace does.
  struct RecentRemoval {
    std::string item;
    int64_t at_ms = 0;
  };
  std::map<std::string, RecentRemoval> recently_removed_;
  // What the service held of each version it was seen to hold ("table:node:version"), and each content's
  // item there.
  std::map<std::string, std::string> versions_;
  std::map<std::string, std::string> holder_;
  // Paths (folded) whose last change notice was lost, with nothing told of them since.
  std::set<std::string> unheard_;
  std::set<std::string> dropped_folders_;
  // The tables of the drives shown, in the roots' order.
  std::vector<std::string> shown_;
  // The records were rebuilt after a drive went away: they know nothing of its placeholders.
  bool reset_after_drop_ = false;
  // The service's files a trash on the service took, by identity.
  std::set<std::string> trashed_there_;
  // The service items whose placeholder the user removed here.
  std::set<std::string> deleted_here_;
  // Folders the user renamed here, by identity, with the place (folded) the rename gave them: until the
  // service moves the folder from that place, the rename may not have gone up yet.
  std::map<std::string, std::string> renamed_here_;
  std::map<std::string, std::string> edit_places_;
  std::size_t engine_lines_ = 0;
  SimResult result_;
};

}  // namespace quorvel::drive_sim
