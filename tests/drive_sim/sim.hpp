#pragma once

// A seeded simulation of the whole Drive engine: one run on the manual clock with one worker, the in-memory
// Drive folder, a real store file and the fake service's Drive called in-process. A seed decides every act
// (local edits, renames, moves, deletes and new folders; changes on the service; faults; duplicated, late
// and lost local events; engine restarts, now and then over a store of the first layout), and so replays
// exactly. After the acts comes quiescence: faults off, no acts, time moved on until nothing is due. Then
// the run is checked: every change made here or on the service is on both sides at its place, nothing
// removed came back, store, folder and service agree, and nothing is left spinning.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::drive_sim {

struct SimOptions {
  uint64_t seed = 1;
  // Acts and pauses before quiescence.
  int steps = 120;
};

struct SimResult {
  uint64_t seed = 0;
  // Empty when every check held.
  std::vector<std::string> failures;
  // What the simulation did, in order, stamped with the virtual time.
  std::vector<std::string> acts;
  // Every call the engine made to the service, in order, with its answer.
  std::vector<std::string> requests;
  // The engine's last log lines (kept for a failing run).
  std::vector<std::string> engine_log;
  bool ok() const { return failures.empty(); }
};

SimResult run_simulation(const SimOptions& options);

// The command that replays one seed.
std::string replay_command(uint64_t seed);
// A failing run as a report: the seed, the command that replays it, the failures, then the tail of the acts,
// requests and engine lines.
std::string failure_report(const SimResult& result);

}  // namespace quorvel::drive_sim
