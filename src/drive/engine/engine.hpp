#pragma once

// The Drive engine: one task per running Drive that keeps the Drive folder, the state store and the
// service's drives in step. The platform builds a DriveEngineShared, starts the task with
// drive_engine_start and keeps the handle; the task is never awaited and ends on its own when the stop flag
// is set and a message wakes it, or when every sender is gone.
//
// The task runs its store statements and host calls inline between its awaits, so its steps keep their
// order; no lock of the engine is held across a service call.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/locked.hpp"
#include "runtime/channel.hpp"
#include "src/drive/engine/api.hpp"
#include "src/drive/engine/conflict.hpp"
#include "src/drive/engine/fetch.hpp"
#include "src/drive/engine/host.hpp"
#include "src/drive/engine/local_event.hpp"
#include "src/drive/engine/records.hpp"
#include "src/drive/engine/roots.hpp"
#include "src/drive/engine/store.hpp"
#include "src/drive/engine/transfer.hpp"

namespace quorvel::runtime {
class Runtime;
}

namespace quorvel::drive {

// The message of the engine's unbounded channel (many senders, one receiver). Senders never block.
struct DriveEngineMsg {
  // A change the watcher or a delete/rename completion reported.
  struct Local {
    LocalEvent event;
  };
  // The service said a drive changed: read the change feeds now.
  struct Refresh {};
  struct SetPaused {
    bool paused = false;
  };
  // Sent by the platform's stop after it set `stop_requested`; only wakes the task.
  struct Stop {};

  std::variant<Local, Refresh, SetPaused, Stop> value;
};

// Stored as a byte; the platform shows it as its own state with the value plus one.
enum class EngineState : uint8_t {
  Starting = 0,
  Syncing = 1,
  UpToDate = 2,
  Paused = 3,
  Offline = 4,
  Error = 5,
  BlockedByAdmin = 6,
};

struct EngineStatus {
  std::optional<std::string> last_error;  // the user text of the last recorded error
  uint32_t pending_uploads = 0;           // queued upload jobs
  uint32_t pending_downloads = 0;         // running hydrations, or 0
  EngineState state = EngineState::Starting;
  friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

// Receives each published status, on the engine's task, after the status lock is released. Must not block.
using EngineStatusSink = std::function<void(const EngineStatus&)>;

// An item shared with the user, as "shared-with-me" lists it.
struct SharedItem {
  RemoteNode node;
  std::string table_id;   // of the SHARED_WITH_ME root it was listed under
  bool writable = false;  // role "OWNER", "EDITOR" or "MANAGER"
  friend bool operator==(const SharedItem&, const SharedItem&) = default;
};

// What the engine needs of the application: the service, and what conflict copies are named after.
struct DriveEngineApp {
  DriveRequestFn request;
  // The computer's DNS host name; none when it cannot be read. Any thread.
  std::function<std::optional<std::string>()> computer_name;
  // Today's date in the local time zone, "%Y-%m-%d". Unset: the date of the process clock in the local time
  // zone.
  std::function<std::string()> local_date;
  // Sends upload data. Unset: uploads fail as offline.
  DriveTransferFn transfer = {};
  // Fetches download data. Unset: downloads fail as offline.
  DriveFetchFn fetch = {};
};

struct DownloadUrl {
  std::string url;
  int64_t fetched_ms = 0;
};

// Shared by the engine task, the platform, its callbacks and the download tasks.
struct DriveEngineShared {
  DriveEngineShared(DriveEngineApp app, std::unique_ptr<DriveStore> store, bool records_reset,
                    std::shared_ptr<DriveHost> host, EngineStatusSink status_sink, DriveRoots roots);

  DriveEngineApp app;
  // Its own mutex is taken per statement, never across a wait.
  std::unique_ptr<DriveStore> store;
  // The store's tables were rebuilt at opening: the drives are relisted. Read once at the start.
  bool records_reset = false;
  std::shared_ptr<DriveHost> host;
  EngineStatusSink status_sink;
  // The roots in force; written only by the roots check.
  base::RwLocked<DriveRoots> roots;
  base::RwLocked<std::vector<SharedItem>> shared_items;
  // The last status handed to the sink; none before the first.
  base::Locked<std::optional<EngineStatus>> last_status;
  std::atomic<uint32_t> running_hydrations{0};
  // Key "{table id}:{node id}:{stored version}".
  base::Locked<std::map<std::string, DownloadUrl>> download_url_cache;
  // Set by the platform's stop before it sends Stop.
  std::atomic<bool> stop_requested{false};
  // The requests made through `app.request` so far, counted as each is made.
  std::atomic<uint64_t> requests_made{0};
};

// What the platform keeps of a running engine.
struct DriveEngineHandle {
  runtime::Sender<DriveEngineMsg> sender;
  std::shared_ptr<DriveEngineShared> shared;
};

// Makes the channel and spawns drive_engine_run on `runtime`. Any thread.
DriveEngineHandle drive_engine_start(runtime::Runtime& runtime, std::shared_ptr<DriveEngineShared> shared);

// The task body; completes only when stopped (the stop flag with a message, or every sender gone).
boost::asio::awaitable<void> drive_engine_run(std::shared_ptr<DriveEngineShared> shared,
                                              runtime::Receiver<DriveEngineMsg> receiver);

// Hands `status` to the sink unless it equals the last one published. Any thread.
void drive_engine_publish_status(DriveEngineShared& shared, const EngineStatus& status);

// Copies of both lists, under the read lock.
DriveRoots drive_engine_roots_snapshot(DriveEngineShared& shared);
std::vector<Root> drive_roots_clone(const std::vector<Root>& roots);
// The distinct tableIds, in order of first appearance.
std::vector<std::string> drive_roots_table_ids(const std::vector<Root>& roots);
// Makes the local folder of each drive root that lacks one; a failure is logged and the next root follows.
// Answers the folders it made.
std::vector<std::string> drive_engine_create_root_folders(DriveEngineShared& shared);
// The computer name (empty when unknown or not valid UTF-8) and today's local date.
ConflictLabel drive_conflict_label(const DriveEngineApp& app);

}  // namespace quorvel::drive
