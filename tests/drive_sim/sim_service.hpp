#pragma once

// The fake service's Drive called in-process, as the engine's request and transfer functions, with the
// faults a simulation turns on: the connection down, gateway failures, a refused session, replies that do not
// parse, replies lost after the service acted, expired transfer addresses and failed transfers. Every call
// is written to a log, so that two runs of one seed can be compared call by call.
//
// API calls complete without waiting. Transfers take virtual time, as data does on a line: an upload reads
// its first piece, waits, reads the rest and waits again before the service takes it; a download gets its
// head after a wait and its body in pieces with waits between them. So the user and the service act while
// a transfer runs. Not thread-safe: the simulation's one worker and its own thread take turns.

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fake_service/accounts.hpp"
#include "fake_service/drive.hpp"
#include "src/drive/engine/api.hpp"
#include "src/drive/engine/fetch.hpp"
#include "src/drive/engine/transfer.hpp"

namespace quorvel::drive_sim {

struct Faults {
  // Each in [0, 1]: the chance that one call meets the fault while faults are on.
  double offline = 0;          // no connection: the call fails before reaching the service
  double server_error = 0;     // 502 or 503 without a body the engine reads
  double unauthorized = 0;     // 401
  double malformed = 0;        // 200 whose body is not what the operation answers
  double reply_lost = 0;       // the service acts, the answer never arrives
  double transfer_failed = 0;  // a PUT or GET breaks off, or answers 500
  double expired_urls = 0;     // before a transfer, every address handed out so far expires
  double short_body = 0;       // a ranged download's body comes one byte short
  bool any() const {
    return offline > 0 || server_error > 0 || unauthorized > 0 || malformed > 0 || reply_lost > 0 ||
           transfer_failed > 0 || expired_urls > 0 || short_body > 0;
  }
};

class SimService {
 public:
  // `rng` decides each call's fault; it must outlive this object.
  explicit SimService(std::mt19937_64& rng);

  fake::Drive& drive() { return drive_; }
  drive::DriveRequestFn request_fn();
  drive::DriveTransferFn transfer_fn();
  drive::DriveFetchFn fetch_fn();

  void set_faults(Faults faults) { faults_ = faults; }
  // Off: transfers take no time.
  void set_transfer_time(bool on) { transfer_time_ = on; }
  // Transfers now running (between their first wait and their answer).
  int transfers_running() const { return transfers_running_; }
  // The next API call that changes the service is carried out, and its answer never comes: the call waits
  // until its task is dropped, as when the program dies after the service acted. Cleared once it happened;
  // hung() tells it did.
  void hang_after_next_change() { hang_armed_ = true; }
  bool hung() const { return hung_; }
  void clear_hang() { hang_armed_ = hung_ = false; }
  // The engine runs in a loop: it called the service many times at one instant of virtual time, or in every
  // second for longer than any sync keeps busy. Every call from then on waits as a hung one does, so that
  // the run ends and reports it instead of running on.
  bool spinning() const { return spinning_; }
  const Faults& faults() const { return faults_; }

  // One line per call: what was asked, what came back.
  const std::vector<std::string>& log() const { return log_; }
  // Calls that reached the service since the last reset, by operation ("changes", "uploads/create", a
  // transfer's method).
  const std::vector<std::string>& calls() const { return calls_; }
  void reset_calls() { calls_.clear(); }

  // What no answer told the engine. The store's records were reset: every drive's feed is read from no
  // cursor again, and a read from no cursor starts where the feed stands, telling nothing of what came
  // before it. Until an answer to a feed read reaches the engine, that drive's feed has no cursor.
  // A trash waiting for the drive's next feed read is never told either when the records are reset first.
  void forget_feed_cursors();
  bool feed_cursorless(const std::string& table_id) const {
    return feed_reset_ && !cursor_since_reset_.contains(table_id);
  }
  // An item made by a call whose answer never reached the engine, and named by no answer since.
  bool never_told(const std::string& table_id, const std::string& node_id) const {
    return never_told_.contains(table_id + ":" + node_id);
  }
  // The service trashes an item. Of one never told, only the drive's next feed read from a cursor held from
  // before the trash tells the engine what the item held; a feed without a cursor (the records were reset,
  // before the trash or after it, ahead of that read) never does.
  void note_trash(const std::string& table_id, const std::string& node_id);
  bool trash_never_told(const std::string& table_id, const std::string& node_id) const {
    return trash_never_told_.contains(table_id + ":" + node_id);
  }

 private:
  bool roll(double chance);
  // The virtual time `bytes` take on the line, latency included.
  int64_t transfer_ms(std::size_t bytes);
  // Adds a line stamped with the virtual time since the start.
  void note(std::string line);
  fake::Request api_request(const std::string& path, std::string body);
  // A transfer address and headers as the fake serves them.
  fake::Request transfer_request(std::string method, const std::string& url,
                                 const std::vector<std::pair<std::string, std::string>>& headers);

  std::mt19937_64& rng_;
  fake::Accounts accounts_;
  fake::Drive drive_;
  std::string token_;
  int64_t start_ms_ = 0;
  Faults faults_;
  std::vector<std::string> log_;
  std::vector<std::string> calls_;
  bool feed_reset_ = false;
  std::set<std::string> cursor_since_reset_;
  std::set<std::string> never_told_;  // "table:node"
  // Items never told that the service trashed, by drive, until the drive's next feed read.
  std::map<std::string, std::set<std::string>> trashed_before_read_;
  std::set<std::string> trash_never_told_;  // "table:node"
  bool transfer_time_ = true;
  int transfers_running_ = 0;
  bool hang_armed_ = false;
  bool hung_ = false;
  int64_t instant_ms_ = -1;
  int calls_at_instant_ = 0;
  int64_t busy_since_s_ = 0;
  int64_t last_call_s_ = -2;
  bool spinning_ = false;
};

}  // namespace quorvel::drive_sim
