#pragma once

// The simulation's world: the clock, the runtime, the service, the Drive folder, the store file and the
// running engine, with what the simulated user still expects to find (the edits not yet superseded).

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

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
// computer to another drive). An act that is off draws nothing from the seed's generator, so turning one
// off replays the rest of a seed as it was.
bool act_on(std::string_view name);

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
  // A file for an act on files: now and then one waiting to go up, so that acts meet running uploads.
  std::optional<drive::testing::MemoryItem> pick_file();
  // Reads whose fetch was started: once the file is filled, its bytes must be the service's.
  void check_reads();

  // What the simulated user expects (acts.cpp).
  void supersede_local(const std::string& rel);
  void supersede_on_service(const std::string& table_id, const std::string& path);

  // Checks (checker.cpp).
  void quiesce();
  void check_spinning();
  void check_edits();
  void check_agreement();
  void fail(std::string what);

  // Helpers.
  int pick(int n);
  bool chance(int percent);
  std::string new_content(char who);
  std::vector<drive::testing::MemoryItem> local_items(bool files, bool folders);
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
  int64_t faults_until_ms_ = 0;
  int64_t start_ms_ = 0;
  int counter_ = 0;
  // The contents the user wrote and has neither replaced nor removed, nor seen replaced on the service.
  std::set<std::string> live_edits_;
  std::map<std::string, std::string> edit_places_;
  std::size_t engine_lines_ = 0;
  SimResult result_;
};

}  // namespace quorvel::drive_sim
