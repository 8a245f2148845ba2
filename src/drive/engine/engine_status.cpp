#include <algorithm>

#include "base/log.hpp"
#include "src/drive/engine/engine.hpp"
#include "src/drive/engine/engine_state.hpp"
#include "src/drive/engine/job_store.hpp"

namespace quorvel::drive {

namespace {
constexpr int64_t kMinDelayMs = 50;
constexpr int64_t kMaxDelayMs = 60'000;
constexpr int64_t kDebounceMs = 2'000;
constexpr int64_t kSafeSaveExpiryMs = kSafeSaveWindowMs + 1;
}  // namespace

void drive_engine_status_snapshot(DriveEngineShared& shared, const EngineLoopState& loop) {
  // A failing count only weakens the status: it reads as no jobs.
  int64_t uploads = drive_store_job_counts(*shared.store, JobKind::Upload).value_or(0);
  int64_t jobs = drive_store_job_counts(*shared.store).value_or(0);
  uint32_t hydrations = shared.running_hydrations.load();

  EngineStatus status;
  status.pending_uploads = static_cast<uint32_t>(std::clamp<int64_t>(uploads, 0, UINT32_MAX));
  status.pending_downloads = hydrations;
  bool pending = jobs > 0 || !loop.pending_events.empty();
  if (loop.blocked)
    status.state = EngineState::BlockedByAdmin;
  else if (loop.paused)
    status.state = EngineState::Paused;
  else if (loop.offline)
    status.state = EngineState::Offline;
  else if (pending || loop.check || hydrations > 0)
    status.state = EngineState::Syncing;
  else {
    status.state = loop.last_error ? EngineState::Error : EngineState::UpToDate;
    status.pending_downloads = 0;
  }
  status.last_error = loop.last_error;
  drive_engine_publish_status(shared, status);
}

void drive_engine_set_last_error(EngineLoopState& loop, const DriveError& error) {
  switch (error.kind) {
    case DriveError::Kind::Offline:
      loop.offline = true;
      return;
    case DriveError::Kind::SignedOut:
      return;
    case DriveError::Kind::Drive: {
      std::string text = drive_api_error_text(error);
      log::info(kEngineLogTarget, "drive: {} ({})", text, error.code);
      loop.last_error = std::move(text);
      return;
    }
  }
}

int64_t drive_engine_wake_delay(DriveEngineShared& shared, const EngineLoopState& loop, int64_t now_ms) {
  // A paused or blocked turn acts on no deadline, so it waits for messages alone.
  if (loop.paused || loop.blocked) return kMaxDelayMs;
  int64_t t = std::min(loop.next_poll_ms, loop.next_roots_check_ms);
  // Events held for the relist are not planned before it ends, so they set no deadline either.
  if (!loop.pending_events.empty() && !loop.relisting) t = std::min(t, loop.last_event_ms + kDebounceMs);
  if (!loop.recheck.empty() && !loop.check) t = std::min(t, loop.recheck_at_ms);
  if (!loop.safe_saves.empty()) {
    int64_t earliest = loop.safe_saves.front().removed_at_ms;
    for (const SafeSaveEntry& entry : loop.safe_saves) earliest = std::min(earliest, entry.removed_at_ms);
    t = std::min(t, earliest + kSafeSaveExpiryMs);
  }
  if (loop.check) t = std::min(t, loop.check->retry_at_ms);
  if (auto next_job = drive_store_earliest_job_ms(*shared.store); next_job && *next_job)
    t = std::min(t, **next_job);
  // Saturating: deadlines of 0 against a late clock must not wrap.
  int64_t delay = t <= now_ms ? 0 : t - now_ms;
  // A listing of a large drive takes many steps; a due one goes on at once rather than after the floor.
  const bool check_due = loop.check && loop.check->retry_at_ms <= now_ms;
  return std::clamp(delay, check_due ? 0 : kMinDelayMs, kMaxDelayMs);
}

}  // namespace quorvel::drive
